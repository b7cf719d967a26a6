// tervancommandline.h - what the command line asks for: run (perhaps in another directory), help,
// version, the service's registration, a reload of a running Tervan, a check of the configuration
// file, or a usage error.
#pragma once

struct TervanCommandLine {
    enum Action {
        Run,            // the relay, in `directory` when one was given
        ShowHelp,       // --help, -h: usage on standard output, exit 0
        ShowVersion,    // --version: "Tervan 0.2.2", exit 0
        UsageError,     // an unknown or incomplete argument: `problem` and usage on standard error, exit 2
        InstallService, // --install-service: register the service that runs in `directory` (null: the program's)
        RemoveService,  // --remove-service: stop and unregister the service
        RunService,     // --service: the relay under the service manager, in `directory` when one was given
        Reload,         // --reload --pid PID: the Tervan of process `pid` running in `directory` looks at Tervan.cfg now
        CheckConfig,    // --check-config: check `file` (null: Tervan.cfg) in `directory` as a start would read it
        ShowStateVersion, // --state-version: the version of the hand-over state this program reads, exit 0
    };

    Action action = Run;
    // Point into the arguments (no allocation, so nothing outlives the run for the leak report).
    const char* directory = nullptr; // null: stay where started
    const char* file = nullptr;      // the file --check-config checks; null: Tervan.cfg
    const char* problem = "";        // what is wrong, for a usage error
    const char* argument = "";       // the argument it is about
    long long pid = 0;               // for Reload
};

// Reads the arguments after the program name. The first of --help or --version wins over what follows.
TervanCommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, several lines, each ending in a line feed; it names the service options only where
// the platform has them.
const char* TervanUsage();

// Exit status for a usage error.
const int TervanUsageExitCode = 2;
