// Tests of console control on POSIX: which signals ask the program to quit or to reload, and the
// terminal title.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "tervanconsole.h"
#include "tervanloop.h"

namespace {

struct SignalCase {
    int signalNumber;
    bool quits;
    bool reloads;
};

// Each signal is raised in a child process, so the handlers never touch the test runner. The child's
// exit status carries both flags.
TEST(ConsolePosix, QuitSignalsSetTheQuitFlagSigusr1TheReloadFlagAndTheBreakKeyIsSwallowed)
{
    const SignalCase cases[] = {
        {SIGINT, true, false},
        {SIGHUP, true, false},
        {SIGTERM, true, false},
        {SIGQUIT, false, false},
        {SIGUSR1, false, true},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.signalNumber);
        EXPECT_EXIT(
            {
                InstallConsoleControlHandler();
                g_quit = false;
                g_reloadNow = false;
                raise(c.signalNumber);
                _exit(10 + (g_quit.load() ? 1 : 0) + (g_reloadNow.load() ? 2 : 0));
            },
            testing::ExitedWithCode(10 + (c.quits ? 1 : 0) + (c.reloads ? 2 : 0)), "");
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
