// Tests of console control on Windows: which control events ask the program to quit, and that the
// close, log-off and shutdown events hold the system off until the orderly shutdown has finished.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tervanconsole_win32.h"
#include "tervanloop.h"

namespace {

// Closes an event handle at the end of its scope.
struct Event {
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(handle); }
};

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
    Event finished;
    ASSERT_TRUE(finished.handle);
    SetEvent(finished.handle); // the shutdown is over: no event waits
    const bool saved = g_quit.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        g_quit = false;
        // TRUE for every code: the system's default handler would end the process.
        EXPECT_EQ(HandleConsoleControl(c.code, finished.handle), TRUE);
        EXPECT_EQ(g_quit.load(), c.quits);
    }
    g_quit = saved;
}

TEST(ConsoleWin32, CloseLogOffAndShutdownReturnOnlyOnceTheShutdownHasFinished)
{
    // The system ends the process when the handler returns; returning earlier cuts the shutdown short.
    const DWORD codes[] = {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};
    const bool saved = g_quit.load();
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        Event finished;
        ASSERT_TRUE(finished.handle);
        g_quit = false;
        std::atomic<bool> returned{false};
        std::thread handler([&] {
            HandleConsoleControl(code, finished.handle);
            returned = true;
        });
        const auto start = std::chrono::steady_clock::now();
        while (!g_quit.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(g_quit.load());
        // Still held a second later: the quit request alone does not let it go.
        const auto held = std::chrono::steady_clock::now();
        while (!returned.load() && std::chrono::steady_clock::now() - held < std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(returned.load());
        SetEvent(finished.handle);
        handler.join();
        EXPECT_TRUE(returned.load());
    }
    g_quit = saved;
}

} // namespace
