// Tests of the console output on POSIX: a console whose reader has gone is skipped, not fatal.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "tervanconsoleoutput.h"

namespace {

// In a child process, so that standard output and the signal settings of the test runner stay as they are.
TEST(ConsoleOutputPosix, WritingToAConsoleWithoutAReaderFailsInsteadOfEndingTheProgram)
{
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            PrepareConsoleOutput();
            int ends[2];
            if (pipe(ends) != 0)
                _exit(30);
            close(ends[0]); // the reader is gone
            dup2(ends[1], STDOUT_FILENO);
            bool written = WriteToConsole("a line\n", 7);
            _exit(written ? 20 : 10);
        },
        testing::ExitedWithCode(10), "");
}

} // namespace
