// Tests of what Windows threads add: creation suspended, holding back and ending a running thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>

#include "athread.h"

namespace {

// Counts while it runs, until it is told to stop.
class CountingThread : public aThread {
public:
    std::atomic<bool> stop{false};
    // Serves as a sign of life: the tests read it twice and tell from a change, or from none,
    // whether the thread runs.
    std::atomic<long> count{0};
    std::atomic<int> finished{0};

    // Returns its argument, so that a result of 7 or 1 can only come from a normal return of Run.
    int Run(int argument) override
    {
        while (!stop.load()) {
            ++count;
            Sleep(1);
        }
        return argument;
    }
    // Tells a normal end, counted once, from a terminated thread, which never gets here.
    void OnFinished(int) override { ++finished; }
};

// A thread snapshot covers the whole system, whatever process id is passed, so the owner has to be
// compared for each entry. Returns -1 if no snapshot can be taken, which the caller's check for
// more than 0 rejects.
int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Waits up to two seconds for the condition.
template <typename Condition>
bool Eventually(Condition condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        Sleep(1);
    // Asks once more, so a condition that comes true during the last sleep still counts. It is
    // therefore evaluated again after success and must not change by being asked.
    return condition();
}

TEST(ThreadWin32, StartCreatesTheThreadSuspendedAndGoLetsItRun)
{
    CountingThread thread;
    // Taken right before Start, so the difference of one is the new thread. Another thread that
    // began or ended in between would upset the count.
    int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);

    thread.Start(7);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 1) << "the thread exists at once";
    Sleep(50);
    EXPECT_EQ(thread.count.load(), 0) << "but runs nothing until Go";
    EXPECT_TRUE(thread.IsSuspended());

    thread.Go();
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_TRUE(Eventually([&] { return thread.count.load() > 0; }));
    thread.stop = true;
    EXPECT_EQ(thread.Wait(), 7);
    EXPECT_EQ(thread.finished.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadWin32, SuspendHoldsARunningThreadUntilResume)
{
    CountingThread thread;
    thread.Start(1);
    thread.Go();
    ASSERT_TRUE(Eventually([&] { return thread.count.load() > 0; }));

    EXPECT_TRUE(thread.Suspend());
    EXPECT_TRUE(thread.IsSuspended());
    EXPECT_FALSE(thread.Suspend()) << "already held";
    // The reference for both directions: the count must stay at this value while the thread is
    // held and pass it after Resume.
    long held = thread.count.load();
    Sleep(50);
    EXPECT_EQ(thread.count.load(), held);

    EXPECT_TRUE(thread.Resume());
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_FALSE(thread.Resume()) << "no longer held";
    EXPECT_TRUE(Eventually([&] { return thread.count.load() > held; }));

    thread.stop = true;
    EXPECT_EQ(thread.Wait(), 1);
}

TEST(ThreadWin32, TerminateEndsTheThreadWithoutItsResultOrHook)
{
    CountingThread thread;
    thread.Start(5);
    thread.Go();
    ASSERT_TRUE(Eventually([&] { return thread.count.load() > 0; }));

    // Ends the thread in the middle of its loop. Run does not return its 5, so the result stays 0,
    // the hook is not called, and the running flag, which is cleared at a normal end, stays set.
    EXPECT_TRUE(thread.Terminate());
    EXPECT_EQ(thread.Wait(), 0) << "Run never returned";
    long ended = thread.count.load();
    Sleep(20);
    EXPECT_EQ(thread.count.load(), ended);
    EXPECT_EQ(thread.finished.load(), 0);
    EXPECT_TRUE(thread.IsRunning()) << "Terminate changes no flag";
}

} // namespace
