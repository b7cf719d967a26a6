// tervanversion.h - the program's version, as numbers and as the text the log and reports show.
#pragma once

const int TervanVersionMajor = 0;
const int TervanVersionMinor = 2;
const int TervanVersionPatch = 2;

// "0.2.2" (and the build's suffix, if any: "0.2.2+b1") once RenderVersion has run.
extern char g_version[32];
void RenderVersion();
