// Tests of what POSIX threads cannot do (hold back or kill a thread that already runs), and of the
// stack size that a thread asks for.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>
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

// Reads the size of the stack it runs on.
class StackMeasure : public aThread {
public:
    size_t stackBytes = 0;
    int Run(int) override
    {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
            return 0;
        pthread_attr_getstacksize(&attributes, &stackBytes);
        pthread_attr_destroy(&attributes);
        return 1;
    }
};

// Hundreds of connect threads with the system's 8 MiB each would take gigabytes of address space.
TEST(ThreadPosix, ThreadGetsTheStackSizeItAskedForAndTooSmallARequestIsRaisedToTheLeast)
{
    const struct {
        unsigned asked;
        size_t least;
        size_t most;
    } cases[] = {{256 * 1024, 256 * 1024, 256 * 1024}, {1, 16 * 1024, 256 * 1024}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.asked);
        StackMeasure thread;
        thread.SetStackSize(each.asked);
        thread.Start(0);
        ASSERT_FALSE(thread.StartFailed());
        thread.Go();
        ASSERT_EQ(thread.Wait(), 1);
        EXPECT_GE(thread.stackBytes, each.least);
        EXPECT_LE(thread.stackBytes, each.most);
    }
}

} // namespace
