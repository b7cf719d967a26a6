// tervanversion.h - the program's version, as numbers and as the text the log and reports show.
#pragma once

const int TervanVersionMajor = 0;
const int TervanVersionMinor = 2;
const int TervanVersionPatch = 2;

// "0.2.2" once RenderVersion has run.
extern char g_version[16];
void RenderVersion();
