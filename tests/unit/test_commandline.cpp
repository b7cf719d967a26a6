// Tests of the command-line parse: each argument list and what it asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tervancommandline.h"

namespace {

TEST(CommandLine, ArgumentListsAndWhatTheyAskFor)
{
    struct Case {
        std::vector<const char*> arguments; // after the program name
        TervanCommandLine::Action action;
        const char* directory; // null: none
        std::string argument;  // the argument a usage error is about
        long long pid = 0;
    };
    const Case cases[] = {
        {{}, TervanCommandLine::Run, nullptr, ""},
        {{"--dir", "/srv/tervan"}, TervanCommandLine::Run, "/srv/tervan", ""},
        {{"--dir", "a", "--dir", "b"}, TervanCommandLine::Run, "b", ""},
        {{"--help"}, TervanCommandLine::ShowHelp, nullptr, ""},
        {{"-h", "--bogus"}, TervanCommandLine::ShowHelp, nullptr, ""},
        {{"--version"}, TervanCommandLine::ShowVersion, nullptr, ""},
        {{"--dir", "x", "--version"}, TervanCommandLine::ShowVersion, "x", ""},
        {{"--dir"}, TervanCommandLine::UsageError, nullptr, "--dir"},
        {{"--dir", ""}, TervanCommandLine::UsageError, nullptr, "--dir"},
        {{"--bogus", "--help"}, TervanCommandLine::UsageError, nullptr, "--bogus"},
        {{"Tervan.cfg"}, TervanCommandLine::UsageError, nullptr, "Tervan.cfg"},
        {{"-dir", "x"}, TervanCommandLine::UsageError, nullptr, "-dir"},
        {{"--install-service"}, TervanCommandLine::InstallService, nullptr, ""},
        {{"--install-service", "--dir", "D:\\relay"}, TervanCommandLine::InstallService, "D:\\relay", ""},
        {{"--dir", "x", "--install-service"}, TervanCommandLine::InstallService, "x", ""},
        {{"--install-service", "--dir"}, TervanCommandLine::UsageError, nullptr, "--dir"},
        {{"--remove-service"}, TervanCommandLine::RemoveService, nullptr, ""},
        {{"--remove-service", "--dir", "x"}, TervanCommandLine::UsageError, "x", "--remove-service"},
        {{"--install-service", "--remove-service"}, TervanCommandLine::UsageError, nullptr, "--remove-service"},
        {{"--service", "--dir", "x"}, TervanCommandLine::RunService, "x", ""},
        {{"--service", "--help"}, TervanCommandLine::ShowHelp, nullptr, ""},
        {{"--reload", "--pid", "4242"}, TervanCommandLine::Reload, nullptr, "", 4242},
        {{"--pid", "17", "--dir", "/var/lib/tervan", "--reload"}, TervanCommandLine::Reload, "/var/lib/tervan", "", 17},
        {{"--reload"}, TervanCommandLine::UsageError, nullptr, "--reload"},
        {{"--pid", "17"}, TervanCommandLine::UsageError, nullptr, "--pid", 17},
        {{"--reload", "--pid"}, TervanCommandLine::UsageError, nullptr, "--pid"},
        {{"--reload", "--pid", "0"}, TervanCommandLine::UsageError, nullptr, "--pid"},
        {{"--reload", "--pid", "12ab"}, TervanCommandLine::UsageError, nullptr, "--pid"},
        {{"--reload", "--pid", "-5"}, TervanCommandLine::UsageError, nullptr, "--pid"},
        {{"--reload", "--pid", "99999999999"}, TervanCommandLine::UsageError, nullptr, "--pid"},
        {{"--reload", "--pid", "5", "--service"}, TervanCommandLine::UsageError, nullptr, "--service", 5},
        {{"--reload", "--pid", "5", "--version"}, TervanCommandLine::ShowVersion, nullptr, "", 5},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"tervan"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string trace;
        for (const char* argument : c.arguments)
            trace += std::string(argument) + " ";
        SCOPED_TRACE(trace);

        TervanCommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());

        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.directory ? std::string(parsed.directory) : "(none)", c.directory ? c.directory : "(none)");
        EXPECT_EQ(parsed.argument, c.argument);
        EXPECT_EQ(parsed.pid, c.pid);
    }
}

} // namespace
