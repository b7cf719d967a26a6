// tervanversion.cpp - the version text.
#include "tervanversion.h"

#include <cstdio>

char g_version[16] = "";

void RenderVersion()
{
    std::snprintf(g_version, sizeof(g_version), "%d.%d.%d", TervanVersionMajor, TervanVersionMinor,
                  TervanVersionPatch);
}
