// tervanglobals.h - process-wide pointers to the long-lived objects, the quit flag and the version.
#pragma once

#include <atomic>

class TervanSettings;
class TervanListener;
class TervanFrameManager;

// Null until their object exists; not reset at shutdown.
extern TervanSettings* g_settings;
extern TervanListener* g_listener;
extern TervanFrameManager* g_frameManager;

// Set by the console control handler (any thread or signal context); the frame loop reads it once per pass.
extern std::atomic<bool> g_quit;

const int TervanVersionMajor = 0;
const int TervanVersionMinor = 2;
const int TervanVersionPatch = 2;

// "0.2.2" once RenderVersion has run.
extern char g_version[16];
void RenderVersion();
