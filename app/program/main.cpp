// main.cpp - entry point of Tervan: reads the command line, then runs the relay, checks its configuration
// file, registers its service or asks a running Tervan to reload.
#include <cstdio>

#include "aplatform.h"
#include "tervancheckconfig.h"
#include "tervancommandline.h"
#include "tervanconnectionstate.h"
#include "tervanversion.h"
#include "tervanmain.h"
#include "tervanreload.h"
#include "tervanservice.h"

int main(int argc, char** argv)
{
    TervanCommandLine commandLine = ParseCommandLine(argc, argv);
    switch (commandLine.action) {
    case TervanCommandLine::ShowHelp:
        std::fputs(TervanUsage(), stdout);
        return 0;
    case TervanCommandLine::ShowVersion:
        RenderVersion();
        std::printf("Tervan %s\n", g_version);
        return 0;
    case TervanCommandLine::ShowStateVersion:
        // Asked by a running Tervan before it hands over to this program file.
        std::printf("%u\n", static_cast<unsigned>(TervanStateVersion));
        return 0;
    case TervanCommandLine::UsageError:
        std::fprintf(stderr, "tervan: %s: %s\n%s", commandLine.problem, commandLine.argument, TervanUsage());
        return TervanUsageExitCode;
    case TervanCommandLine::InstallService:
        return InstallTervanService(commandLine.directory);
    case TervanCommandLine::RemoveService:
        return RemoveTervanService();
    case TervanCommandLine::Run:
    case TervanCommandLine::RunService:
    case TervanCommandLine::Reload:
    case TervanCommandLine::CheckConfig:
        break;
    }
    if (commandLine.directory && !aChangeDirectory(commandLine.directory)) {
        std::fprintf(stderr, "tervan: cannot run in %s (no such directory)\n", commandLine.directory);
        return TervanUsageExitCode;
    }
    if (commandLine.action == TervanCommandLine::Reload)
        return RunReloadCommand(commandLine.pid); // the answer file is in the running Tervan's directory
    if (commandLine.action == TervanCommandLine::CheckConfig)
        return CheckTervanConfig(commandLine.file);
    if (commandLine.action == TervanCommandLine::RunService)
        return RunTervanService();
    return TervanMain();
}
