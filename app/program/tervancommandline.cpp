// tervancommandline.cpp - parses tervan's few options.
#include "tervancommandline.h"

#include <cstring>
#include <string>

#include "tervanreload.h"
#include "tervanservice.h"

namespace {

bool Is(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

// Run stands for "no service option" here, which lets the caller tell the three options from
// everything else.
TervanCommandLine::Action ServiceAction(const char* argument)
{
    if (Is(argument, "--install-service"))
        return TervanCommandLine::InstallService;
    if (Is(argument, "--remove-service"))
        return TervanCommandLine::RemoveService;
    if (Is(argument, "--service"))
        return TervanCommandLine::RunService;
    return TervanCommandLine::Run;
}

// A process id: decimal digits, more than 0, within the range of any system's ids.
bool ParseProcessId(const char* text, long long& pid)
{
    const std::size_t length = std::strlen(text);
    // The digit test keeps out signs and spaces, which std::stoll would accept. Ten digits are
    // enough for 2147483647 and cannot overflow a long long, so std::stoll does not throw.
    // 9999999999 passes here and is refused by the range below, as is 0.
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length)
        return false;
    pid = std::stoll(text);
    return pid > 0 && pid <= 0x7fffffffLL;
}

// Turns what was parsed so far into a usage error. The texts are kept as pointers, so they must
// outlast the result: callers pass string literals or entries of argv.
TervanCommandLine Refuse(TervanCommandLine result, const char* problem, const char* argument)
{
    result.action = TervanCommandLine::UsageError;
    result.problem = problem;
    result.argument = argument;
    return result;
}

} // namespace

// Reads the arguments from left to right, and the first error ends the parse. --help, --version
// and --state-version answer at once, so nothing after them is checked, but an error before them
// wins. Options that depend on each other are only noted in the loop and compared after it, so
// that their order does not matter.
TervanCommandLine ParseCommandLine(int argc, const char* const* argv)
{
    TervanCommandLine result;
    const char* serviceOption = nullptr;
    const char* reloadOption = nullptr;
    const char* pidOption = nullptr;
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
        if (Is(argument, "--state-version")) {
            result.action = TervanCommandLine::ShowStateVersion;
            return result;
        }
        // Without a directory after it, or with an empty one, --dir falls through to the last
        // refusal in the loop, which has a message for it. When it is given twice, the later
        // directory counts.
        if (Is(argument, "--dir") && i + 1 < argc && argv[i + 1][0] != '\0') {
            result.directory = argv[++i];
            continue;
        }
        if (Is(argument, "--pid")) {
            long long pid = 0;
            if (i + 1 >= argc || !ParseProcessId(argv[i + 1], pid))
                return Refuse(result, "a process id must follow", argument);
            result.pid = pid;
            pidOption = argument;
            ++i;
            continue;
        }
        if (Is(argument, "--reload")) {
            // Only noted, because --pid may come before or after it; the action is set after the
            // loop.
            reloadOption = argument;
            continue;
        }
        if (Is(argument, "--check-config")) {
            // Catches a service option given before --check-config; the opposite order is caught
            // further down, where the service option is read.
            if (serviceOption)
                return Refuse(result, "--check-config does not go with", serviceOption);
            result.action = TervanCommandLine::CheckConfig;
            continue;
        }
        // The file to check: one argument after --check-config that is no option.
        if (result.action == TervanCommandLine::CheckConfig && argument[0] != '-' && argument[0] != '\0') {
            // "--check-config a.cfg b.cfg" is refused with b.cfg named. A file given before
            // --check-config does not get here and ends as an unknown argument.
            if (result.file)
                return Refuse(result, "only one file to check", argument);
            result.file = argument;
            continue;
        }
        TervanCommandLine::Action service = ServiceAction(argument);
        if (service != TervanCommandLine::Run && result.action == TervanCommandLine::CheckConfig)
            return Refuse(result, "--check-config does not go with", argument);
        if (service != TervanCommandLine::Run) {
            // The same service option twice is accepted; two different ones are refused, since
            // only one action can be carried out.
            if (serviceOption && !Is(serviceOption, argument))
                return Refuse(result, "only one service option at a time", argument);
            // Kept besides the action so that later refusals can name the option as it was typed.
            serviceOption = argument;
            result.action = service;
            continue;
        }
        return Refuse(result, Is(argument, "--dir") ? "a directory must follow" : "unknown argument", argument);
    }
    // Reload becomes the action only once nothing conflicts with it and a process id was given.
    // The conflicts are tested first, so "--reload --service" reports the clash and not the
    // missing --pid.
    if (reloadOption) {
        if (serviceOption)
            return Refuse(result, "--reload does not go with", serviceOption);
        if (result.action == TervanCommandLine::CheckConfig)
            return Refuse(result, "--reload does not go with", "--check-config");
        if (!pidOption)
            return Refuse(result, "--pid PID must go with", reloadOption);
        result.action = TervanCommandLine::Reload;
        return result;
    }
    // Reached only without --reload, where a process id would have no use.
    if (pidOption)
        return Refuse(result, "only --reload takes", pidOption);
    // Removing asks for no directory: taking one silently would suggest that it matters.
    if (result.action == TervanCommandLine::RemoveService && result.directory)
        return Refuse(result, "--dir does not go with", serviceOption);
    return result;
}

const char* TervanUsage()
{
    // Built on the first call and kept for the life of the process, so the pointer returned stays
    // valid and the caller must not free it.
    static const std::string usage = std::string("Usage: tervan [--dir DIR]\n") +
                                     "       tervan --check-config [--dir DIR] [FILE]\n" + ServiceUsageSynopsis() +
                                     ReloadUsageSynopsis() +
                                     "       tervan --help | --version | --state-version\n"
                                     "Relays game servers to a WOL chat network. Reads Tervan.cfg from the working "
                                     "directory and\n"
                                     "writes Tervan.log and crashdump/ there; stop it with Ctrl+C or SIGTERM.\n"
                                     "  --dir DIR   run in DIR instead of the current directory\n"
                                     "  --check-config\n"
                                     "              read FILE (default Tervan.cfg; a relative name is taken in DIR)\n"
                                     "              as a start would, print its settings and problems, and exit\n"
                                     "              0 when Tervan would use it, 1 when it would not\n" +
                                     ServiceUsageOptions() + ReloadUsageOptions() +
                                     "  --help, -h  show this text\n"
                                     "  --version   show the version\n"
                                     "  --state-version\n"
                                     "              show the version of the hand-over state this program reads\n";
    return usage.c_str();
}
