// A quit request (SIGINT, SIGHUP, SIGTERM) ends a call that the main thread waits in, instead of
// letting the call go on waiting after the handler ran.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "tervanconsole.h"
#include "tervanloop.h"

namespace {

// In a child process: the main thread reads from a pipe nobody writes to while a helper thread
// sends it the signal until the read returns. After 5 s the helper writes a byte, so a read that
// the handler did not end returns that byte and the child reports it.
int ReadInterruptedBy(int signalNumber)
{
    InstallConsoleControlHandler();
    g_quit = false;
    int ends[2];
    if (pipe(ends) != 0)
        return 30;
    std::atomic<bool> returned{false};
    pthread_t mainThread = pthread_self();
    std::thread sender([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!returned && std::chrono::steady_clock::now() < deadline) {
            pthread_kill(mainThread, signalNumber);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!returned)
            (void)!write(ends[1], "x", 1);
    });
    char byte;
    ssize_t got = read(ends[0], &byte, 1);
    int error = errno;
    returned = true;
    sender.join();
    return got < 0 && error == EINTR && g_quit.load() ? 10 : 20;
}

TEST(QuitRequestPosix, QuitSignalsInterruptWhatTheMainThreadWaitsIn)
{
    // The child runs a thread of its own: it starts from a fresh process, not a fork of this one.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signalNumber : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        EXPECT_EXIT(_exit(ReadInterruptedBy(signalNumber)), testing::ExitedWithCode(10), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
