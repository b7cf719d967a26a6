// tervancommandline.cpp - parses tervan's few options.
#include "tervancommandline.h"

#include <cstring>

namespace {

// Turns the arguments into one result, scanning left to right: the first help, version or faulty
// argument ends the scan, while a directory is noted and the scan goes on.
bool Is(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

} // namespace

TervanCommandLine ParseCommandLine(int argc, const char* const* argv)
{
    TervanCommandLine result;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (Is(argument, "--help") || Is(argument, "-h")) {
            result.action = TervanCommandLine::ShowHelp;
            return result;
        }
        if (Is(argument, "--version")) {
            result.action = TervanCommandLine::ShowVersion;
            return result;
        }
        // The value must exist and be non-empty, or control falls through to the error below. It
        // is taken as it stands: "--dir --help" names a directory "--help", and of two --dir
        // options the last wins.
        if (Is(argument, "--dir") && i + 1 < argc && argv[i + 1][0] != '\0') {
            result.directory = argv[++i];
            continue;
        }
        result.action = TervanCommandLine::UsageError;
        // --dir gets this far only when its value is missing or empty.
        result.problem = Is(argument, "--dir") ? "a directory must follow" : "unknown argument";
        result.argument = argument;
        return result;
    }
    return result;
}

const char* TervanUsage()
{
    return "Usage: tervan [--dir DIR]\n"
           "       tervan --help | --version\n"
           "Relays game servers to a WOL chat network. Reads Tervan.cfg from the working directory and\n"
           "writes Tervan.log and crashdump/ there; stop it with Ctrl+C or SIGTERM.\n"
           "  --dir DIR   run in DIR instead of the current directory\n"
           "  --help, -h  show this text\n"
           "  --version   show the version\n";
}
