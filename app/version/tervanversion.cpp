// tervanversion.cpp - the version text.
#include "tervanversion.h"

#include <cstdio>

char g_version[32] = "";

void RenderVersion()
{
    // TERVAN_VERSION_SUFFIX comes from the build (empty for a release, "+..." for a build that
    // installs over the same version as an upgrade).
    std::snprintf(g_version, sizeof(g_version), "%d.%d.%d%s", TervanVersionMajor, TervanVersionMinor,
                  TervanVersionPatch, TERVAN_VERSION_SUFFIX);
}
