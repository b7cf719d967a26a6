// Tests of what POSIX threads cannot do: hold back or kill a thread that already runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "athread.h"

namespace {

class SpinningThread : public aThread {
public:
    std::atomic<bool> hold{true};
    std::atomic<bool> started{false};

    int Run(int) override
    {
        started = true;
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }
};

TEST(ThreadPosix, SuspendAndTerminateReportFailureAndTheThreadGoesOn)
{
    SpinningThread thread;
    thread.Start(0);
    thread.Go();
    while (!thread.started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EXPECT_FALSE(thread.Suspend());
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_FALSE(thread.Terminate());
    EXPECT_TRUE(thread.IsRunning());

    thread.hold = false;
    EXPECT_EQ(thread.Wait(), 1);
}

} // namespace
