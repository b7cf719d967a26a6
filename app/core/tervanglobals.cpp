// tervanglobals.cpp - definitions of the process-wide pointers, the quit flag and the version buffer.
#include "tervanglobals.h"

#include <cstdio>

TervanSettings* g_settings = nullptr;
TervanListener* g_listener = nullptr;
TervanFrameManager* g_frameManager = nullptr;
std::atomic<bool> g_quit(false);

char g_version[16] = "";

void RenderVersion()
{
    std::snprintf(g_version, sizeof(g_version), "%d.%d.%d", TervanVersionMajor, TervanVersionMinor,
                  TervanVersionPatch);
}
