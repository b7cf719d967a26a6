// Tests of console control on Windows: which control events ask the program to quit.
#include <gtest/gtest.h>

#include "tervanconsole_win32.h"
#include "tervanglobals.h"

namespace {

TEST(ConsoleWin32, QuitEventsSetTheQuitFlagAndEveryEventIsHandled)
{
    struct Case {
        DWORD code;
        bool quits;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, true},      {CTRL_BREAK_EVENT, false},   {CTRL_CLOSE_EVENT, true},
        {3, false},                {4, false},                  {CTRL_LOGOFF_EVENT, true},
        {CTRL_SHUTDOWN_EVENT, true}, {7, false},                {0xFFFFFFFFu, false},
    };
    const bool saved = g_quit.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        g_quit = false;
        // TRUE for every code: the system's default handler would end the process.
        EXPECT_EQ(TervanConsoleControlHandler(c.code), TRUE);
        EXPECT_EQ(g_quit.load(), c.quits);
    }
    g_quit = saved;
}

} // namespace
