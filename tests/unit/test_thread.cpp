// Tests of the worker thread class and the process-wide lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "athread.h"

namespace {

using namespace std::chrono_literals;

// Polls a condition until it holds or a generous deadline passes.
bool Eventually(const std::function<bool()>& condition)
{
    // The steady clock is not moved by changes of the system time. The condition is tested before
    // the deadline, so one that already holds returns true at once; one that never holds gives up
    // after about 5 seconds.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What a worker saw and did; kept outside the thread object so it can be read after deletion.
struct WorkerLog {
    // Guards the event list alone; the atomics below are used without it.
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> runs{0};
    std::atomic<bool> holdRun{false};   // Run waits while this is set
    std::atomic<bool> runningInOnFinished{false};
    std::atomic<bool> stopSeenInRun{false};

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // Returns a copy made under the lock, so a test can compare it without holding the lock.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// Run returns ten times its argument, so a result of 70 shows that the run with argument 7
// delivered it. The log is kept by reference and must outlive the thread object.
class RecordingThread : public aThread {
public:
    explicit RecordingThread(WorkerLog& log, bool requestStopInRun = false)
        : m_log(log), m_requestStopInRun(requestStopInRun) {}

    int Run(int argument) override
    {
        // Counted before the hold loop, so a test that sees the count rise knows that the worker
        // has entered Run and, with holdRun set, stays there.
        ++m_log.runs;
        m_log.Add("Run " + std::to_string(argument));
        if (m_requestStopInRun) {
            // Called from within Run, because a request counts only when the worker itself makes
            // it.
            RequestStop();
            m_log.stopSeenInRun = IsStopRequested();
        }
        while (m_log.holdRun.load())
            std::this_thread::sleep_for(1ms);
        return argument * 10;
    }

    void OnFinished(int result) override
    {
        // Sampled inside the hook, a moment that the owner could not catch reliably from outside.
        m_log.runningInOnFinished = IsRunning();
        finishedWith = result; // plain field: must be visible once running reads false
        m_log.Add("OnFinished " + std::to_string(result));
    }

    int finishedWith = 0;

private:
    WorkerLog& m_log;
    bool m_requestStopInRun;
};

class ThreadTest : public ::testing::Test {
protected:
    // Frees a worker that a failed assertion left in the hold loop and waits for it, as the thread
    // and its log are about to be destroyed. A thread still held back is not waited for: without
    // Go it would never finish. The creation failure switch belongs to no single thread object, so
    // it is put back for later tests.
    void TearDown() override
    {
        log.holdRun = false;
        aThreadSetCreateFailureForTesting(false);
        if (thread.IsRunning() && !thread.IsSuspended())
            thread.Wait();
    }

    // Declared before the thread, so it is built first and destroyed last; the thread refers to it
    // until its own end.
    WorkerLog log;
    RecordingThread thread{log};
};

TEST_F(ThreadTest, StartHoldsTheThreadUntilGo)
{
    thread.Start(7);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(thread.IsSuspended());
    EXPECT_EQ(thread.GetArgument(), 7);
    // Gives a worker that was not held back the time to show itself in the run count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.runs.load(), 0) << "the worker ran before Go";

    thread.Go();
    // Polls rather than calling Wait, so the checks below rest on the cleared running flag alone,
    // including the read of the plain field finishedWith.
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"Run 7", "OnFinished 70"}));
    EXPECT_TRUE(log.runningInOnFinished.load()) << "running must be cleared only after OnFinished";
    EXPECT_EQ(thread.finishedWith, 70);
    EXPECT_EQ(thread.GetResult(), 70);
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_FALSE(thread.StartFailed());
}

TEST_F(ThreadTest, GoWithoutStartDoesNothing)
{
    thread.Go();
    // With no thread there is nothing to let go, so Resume answers false and Wait returns 0
    // without blocking.
    EXPECT_FALSE(thread.Resume());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.HasHandle());
    EXPECT_EQ(thread.Wait(), 0);
    EXPECT_EQ(log.runs.load(), 0);
}

TEST_F(ThreadTest, StartGoAndResumeWhileRunningChangeNothing)
{
    // Keeps the worker inside Run, so that the calls below surely meet a running thread.
    log.holdRun = true;
    thread.Start(1);
    thread.Go();
    ASSERT_TRUE(Eventually([&] { return log.runs.load() == 1; }));

    thread.Go();
    EXPECT_FALSE(thread.Resume()) << "the thread is not held back";
    // Ignored as a whole: the argument stays 1, and the result below is 10 and not 20.
    thread.Start(2);
    EXPECT_EQ(thread.GetArgument(), 1);

    log.holdRun = false;
    EXPECT_EQ(thread.Wait(), 10);
    EXPECT_EQ(log.runs.load(), 1) << "a Start while running made a second thread";
    EXPECT_FALSE(thread.IsRunning());
}

TEST_F(ThreadTest, SecondStartAfterFinishRunsANewThread)
{
    thread.Start(3);
    thread.Go();
    EXPECT_EQ(thread.Wait(), 30);

    // Holding the second run makes the time between Start and the return of Run visible. The 30 of
    // the first run must be gone by then, and 40 must not be there yet.
    log.holdRun = true;
    thread.Start(4);
    EXPECT_EQ(thread.GetResult(), 0) << "the result is reset by Start";
    thread.Go();
    ASSERT_TRUE(Eventually([&] { return log.runs.load() == 2; }));
    EXPECT_EQ(thread.GetResult(), 0) << "the result appeared before Run returned";
    log.holdRun = false;
    EXPECT_EQ(thread.Wait(), 40);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"Run 3", "OnFinished 30", "Run 4", "OnFinished 40"}));
}

TEST_F(ThreadTest, StartAfterFinishWithoutWaitReleasesTheOldThread)
{
    // The owner of the program never calls Wait: it polls IsRunning and starts again.
    for (int attempt = 1; attempt <= 20; ++attempt) {
        thread.Start(attempt);
        thread.Go();
        ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
        // A result left over from the round before would be 10 too low, so this also shows that
        // this round's thread really ran.
        EXPECT_EQ(thread.GetResult(), attempt * 10);
    }
    EXPECT_EQ(log.runs.load(), 20);
}

TEST_F(ThreadTest, WaitOnAFinishedThreadReturnsItsResultAgain)
{
    thread.Start(5);
    thread.Go();
    EXPECT_EQ(thread.Wait(), 50);
    EXPECT_EQ(thread.Wait(), 50);
    EXPECT_FALSE(thread.IsRunning());
}

TEST_F(ThreadTest, RefusedThreadClearsRunningAndIsReported)
{
    // Makes the creation of threads fail. With no worker there is nobody to clear the running flag
    // later, so Start has to leave it cleared, and the owner learns of the failure from
    // StartFailed.
    aThreadSetCreateFailureForTesting(true);
    thread.Start(6);
    EXPECT_FALSE(thread.IsRunning()) << "nothing would ever clear it";
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_TRUE(thread.StartFailed());
    EXPECT_FALSE(thread.HasHandle());
    // After a refused Start, Go and Wait behave as if Start had not been called: nothing runs and
    // the result is 0.
    thread.Go();
    EXPECT_EQ(thread.Wait(), 0);
    EXPECT_EQ(log.runs.load(), 0);

    aThreadSetCreateFailureForTesting(false);
    thread.Start(8);
    EXPECT_FALSE(thread.StartFailed()) << "the next Start clears the report";
    thread.Go();
    EXPECT_EQ(thread.Wait(), 80);
}

TEST_F(ThreadTest, RequestStopCountsOnlyFromTheWorker)
{
    thread.Start(1);
    thread.RequestStop();
    EXPECT_FALSE(thread.IsStopRequested()) << "the owner is not the worker";
    thread.Go();
    thread.Wait();

    // The fixture's thread was built without the stop request, so this part needs a thread and a
    // log of its own.
    WorkerLog stopLog;
    RecordingThread stopper(stopLog, true);
    stopper.Start(2);
    stopper.Go();
    stopper.Wait();
    EXPECT_TRUE(stopLog.stopSeenInRun.load());

    stopper.Start(3);
    // Has to be checked before Go, because the second run makes the request again.
    EXPECT_FALSE(stopper.IsStopRequested()) << "Start clears the request";
    stopper.Go();
    stopper.Wait();
}

TEST(ThreadLifetime, DestroyingAHeldBackThreadNeverRunsIt)
{
    WorkerLog log;
    auto* thread = new RecordingThread(log);
    // The thread exists but has not entered Run. Deleting the object now must end it without a
    // call of Run, which would use an object that is gone.
    thread->Start(9);
    delete thread;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log.runs.load(), 0);
}

TEST(ThreadLifetime, DestroyingAFinishedThreadIsSafe)
{
    WorkerLog log;
    auto* thread = new RecordingThread(log);
    thread->Start(9);
    thread->Go();
    ASSERT_TRUE(Eventually([&] { return !thread->IsRunning(); }));
    // No Wait came before this, so the destructor meets a thread that has finished but was not
    // waited for.
    delete thread;
    EXPECT_EQ(log.runs.load(), 1);
}

TEST(ProcessLock, IsRecursiveForItsOwnerAndExcludesOthers)
{
    std::atomic<bool> otherEntered{false};
    // Declared outside the block so that it is joined after both guards are gone. A join inside
    // would wait forever for a thread that waits for the lock.
    std::thread other;
    {
        aProcessLock outer;
        aProcessLock inner; // a second entry on the same thread must not deadlock
        other = std::thread([&] {
            aProcessLock lock;
            otherEntered = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(otherEntered.load()) << "another thread entered a held lock";
        // The lock is held twice here. Leaving once takes the count from 2 to 1 and entering
        // brings it back to 2, so it is never free in between and the two guards still match their
        // entries when they end.
        aLeaveProcessLock();
        aEnterProcessLock(); // still held once by the outer guard
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(otherEntered.load());
    }
    other.join();
    EXPECT_TRUE(otherEntered.load());
}

} // namespace
