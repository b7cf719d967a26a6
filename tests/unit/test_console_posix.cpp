// Tests of console control on POSIX: which signals ask the program to quit, and the terminal title.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "tervanconsole.h"
#include "tervanloop.h"

namespace {

struct SignalCase {
    int signalNumber;
    bool quits;
};

// Each signal is raised in a child process, so the handlers never touch the test runner.
TEST(ConsolePosix, QuitSignalsSetTheQuitFlagAndTheBreakKeyIsSwallowed)
{
    const SignalCase cases[] = {
        {SIGINT, true},
        {SIGHUP, true},
        {SIGTERM, true},
        {SIGQUIT, false},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.signalNumber);
        EXPECT_EXIT(
            {
                InstallConsoleControlHandler();
                g_quit = false;
                raise(c.signalNumber);
                _exit(g_quit.load() ? 10 : 20);
            },
            testing::ExitedWithCode(c.quits ? 10 : 20), "");
    }
}

TEST(ConsolePosix, TitleIsNotWrittenWhenOutputIsNotATerminal)
{
    testing::internal::CaptureStdout();
    bool terminal = isatty(STDOUT_FILENO) != 0;
    SetConsoleTitleText("Tervan 0.2.2");
    std::string output = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(terminal);
    EXPECT_EQ(output, "");
}

} // namespace
