// Tests of the command-line parse: each argument list and what it asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tervancommandline.h"

namespace {

// Runs ParseCommandLine on one argument list after another and compares all five fields of the
// result with the table row. A row holds the arguments without the program name, which the loop
// puts in front. The rows also fix what a usage error leaves behind: a directory, file or process
// number that was read before the error stays in the result, so "--check-config a.cfg b.cfg" is an
// error about b.cfg with a.cfg still set.
TEST(CommandLine, ArgumentListsAndWhatTheyAskFor)
{
    struct Case {
        std::vector<const char*> arguments; // after the program name
        TervanCommandLine::Action action;
        // When --dir is given more than once the last one counts: "--dir a --dir b" gives b.
        const char* directory; // null: none
        // For a missing or bad value this is the option and not the value: "--pid 12ab" gives
        // --pid, and an empty directory gives --dir. It is empty in each row that is not a usage
        // error.
        std::string argument;  // the argument a usage error is about
        // A bare file name counts only after --check-config; "new.cfg --check-config" is an error
        // about new.cfg.
        const char* file;      // the file --check-config checks; null: none given
        // Rows that leave this out expect 0, which can stand for no process because the parse
        // rejects "--pid 0". Negative and too large numbers and trailing letters are rejected as
        // well and also leave 0.
        long long pid = 0;     // the process --reload names
    };
    // Help and the two version options end the parse where they stand: "-h --bogus" shows help,
    // but "--bogus --help" is an error about --bogus. Two actions that exclude each other are an
    // error, and the one blamed is not simply the later: "--install-service --check-config" names
    // the first and "--check-config --service" the second, the service option both times. --reload
    // and --pid need each other in either order, and the one that stands alone is blamed.
    const Case cases[] = {
        {{}, TervanCommandLine::Run, nullptr, "", nullptr},
        {{"--dir", "/srv/tervan"}, TervanCommandLine::Run, "/srv/tervan", "", nullptr},
        {{"--dir", "a", "--dir", "b"}, TervanCommandLine::Run, "b", "", nullptr},
        {{"--help"}, TervanCommandLine::ShowHelp, nullptr, "", nullptr},
        {{"-h", "--bogus"}, TervanCommandLine::ShowHelp, nullptr, "", nullptr},
        {{"--version"}, TervanCommandLine::ShowVersion, nullptr, "", nullptr},
        {{"--dir", "x", "--version"}, TervanCommandLine::ShowVersion, "x", "", nullptr},
        {{"--state-version", "--bogus"}, TervanCommandLine::ShowStateVersion, nullptr, "", nullptr},
        {{"--dir"}, TervanCommandLine::UsageError, nullptr, "--dir", nullptr},
        {{"--dir", ""}, TervanCommandLine::UsageError, nullptr, "--dir", nullptr},
        {{"--bogus", "--help"}, TervanCommandLine::UsageError, nullptr, "--bogus", nullptr},
        {{"Tervan.cfg"}, TervanCommandLine::UsageError, nullptr, "Tervan.cfg", nullptr},
        {{"-dir", "x"}, TervanCommandLine::UsageError, nullptr, "-dir", nullptr},
        {{"--install-service"}, TervanCommandLine::InstallService, nullptr, "", nullptr},
        {{"--install-service", "--dir", "D:\\relay"}, TervanCommandLine::InstallService, "D:\\relay", "", nullptr},
        {{"--dir", "x", "--install-service"}, TervanCommandLine::InstallService, "x", "", nullptr},
        {{"--install-service", "--dir"}, TervanCommandLine::UsageError, nullptr, "--dir", nullptr},
        {{"--remove-service"}, TervanCommandLine::RemoveService, nullptr, "", nullptr},
        {{"--remove-service", "--dir", "x"}, TervanCommandLine::UsageError, "x", "--remove-service", nullptr},
        {{"--install-service", "--remove-service"}, TervanCommandLine::UsageError, nullptr, "--remove-service", nullptr},
        {{"--service", "--dir", "x"}, TervanCommandLine::RunService, "x", "", nullptr},
        {{"--service", "--help"}, TervanCommandLine::ShowHelp, nullptr, "", nullptr},
        {{"--check-config"}, TervanCommandLine::CheckConfig, nullptr, "", nullptr},
        {{"--check-config", "--dir", "/srv/tervan"}, TervanCommandLine::CheckConfig, "/srv/tervan", "", nullptr},
        {{"--dir", "x", "--check-config", "new.cfg"}, TervanCommandLine::CheckConfig, "x", "", "new.cfg"},
        {{"--check-config", "new.cfg", "--dir", "x"}, TervanCommandLine::CheckConfig, "x", "", "new.cfg"},
        {{"new.cfg", "--check-config"}, TervanCommandLine::UsageError, nullptr, "new.cfg", nullptr},
        {{"--check-config", "a.cfg", "b.cfg"}, TervanCommandLine::UsageError, nullptr, "b.cfg", "a.cfg"},
        {{"--check-config", "--bogus"}, TervanCommandLine::UsageError, nullptr, "--bogus", nullptr},
        {{"--check-config", "--help"}, TervanCommandLine::ShowHelp, nullptr, "", nullptr},
        {{"--check-config", "--service"}, TervanCommandLine::UsageError, nullptr, "--service", nullptr},
        {{"--install-service", "--check-config"}, TervanCommandLine::UsageError, nullptr, "--install-service", nullptr},
        {{"--reload", "--pid", "4242"}, TervanCommandLine::Reload, nullptr, "", nullptr, 4242},
        {{"--pid", "17", "--dir", "/var/lib/tervan", "--reload"}, TervanCommandLine::Reload, "/var/lib/tervan", "", nullptr, 17},
        {{"--reload"}, TervanCommandLine::UsageError, nullptr, "--reload", nullptr},
        {{"--pid", "17"}, TervanCommandLine::UsageError, nullptr, "--pid", nullptr, 17},
        {{"--reload", "--pid"}, TervanCommandLine::UsageError, nullptr, "--pid", nullptr},
        {{"--reload", "--pid", "0"}, TervanCommandLine::UsageError, nullptr, "--pid", nullptr},
        {{"--reload", "--pid", "12ab"}, TervanCommandLine::UsageError, nullptr, "--pid", nullptr},
        {{"--reload", "--pid", "-5"}, TervanCommandLine::UsageError, nullptr, "--pid", nullptr},
        {{"--reload", "--pid", "99999999999"}, TervanCommandLine::UsageError, nullptr, "--pid", nullptr},
        {{"--reload", "--pid", "5", "--service"}, TervanCommandLine::UsageError, nullptr, "--service", nullptr, 5},
        {{"--reload", "--pid", "5", "--version"}, TervanCommandLine::ShowVersion, nullptr, "", nullptr, 5},
        {{"--check-config", "--reload", "--pid", "5"}, TervanCommandLine::UsageError, nullptr, "--check-config", nullptr, 5},
    };
    for (const Case& c : cases) {
        // Takes the place of argv[0], so the row without arguments still passes a count of 1.
        std::vector<const char*> argv = {"tervan"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string trace;
        for (const char* argument : c.arguments)
            trace += std::string(argument) + " ";
        // Shows the whole argument list with a failure, since the rows have no names of their own.
        SCOPED_TRACE(trace);

        // Unlike the array that main gets, this one has no null pointer after the last argument,
        // so the parse must go by the count alone.
        TervanCommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());

        EXPECT_EQ(parsed.action, c.action);
        // Null becomes a text on both sides because std::string cannot be built from it. It also
        // keeps null apart from an empty string: the row with an empty --dir value expects null.
        EXPECT_EQ(parsed.directory ? std::string(parsed.directory) : "(none)", c.directory ? c.directory : "(none)");
        EXPECT_EQ(parsed.argument, c.argument);
        EXPECT_EQ(parsed.pid, c.pid);
        EXPECT_EQ(parsed.file ? std::string(parsed.file) : "(none)", c.file ? c.file : "(none)");
    }
}

} // namespace
