// athread.h - worker thread base class and the process-wide recursive lock.
#pragma once

#include <atomic>

// A worker thread: a derived class supplies the work (Run) and a hook that runs on the worker when
// the work is done (OnFinished). Start creates the thread held back; Go lets it run.
//
// The object must outlive its thread: the worker writes the result and the running flag into it
// and calls OnFinished on it, so its owner must not destroy it while IsRunning is true.
class aThread {
public:
    aThread();
    aThread(const aThread&) = delete;
    aThread& operator=(const aThread&) = delete;

    // Neither waits for nor stops a running thread. It releases the system's record of a thread that
    // has finished, and ends a thread that was started but never released by Go without running it.
    virtual ~aThread();

    // The work, on the worker thread; receives the argument of Start.
    virtual int Run(int argument) = 0;
    // Called on the worker thread with the result of Run; does nothing by default.
    virtual void OnFinished(int result);

    // Creates the worker thread, held back until Go or Resume. Does nothing while a thread of this
    // object still runs. When the system refuses the thread, running is cleared again and
    // StartFailed reports it until the next Start.
    void Start(int argument);
    // Lets a started thread run (the same as Resume directly after Start).
    void Go();
    // Releases a thread that is held back; false when there is none, or when called by the worker.
    bool Resume();
    // Holding back a running thread is not possible on every platform; where it is not, this
    // returns false and the thread goes on.
    bool Suspend();
    // Marks that the worker should stop; only the worker itself can set it.
    void RequestStop();
    // Ends the thread forcibly where the platform can; returns false where it cannot (POSIX),
    // and then the thread goes on.
    bool Terminate();
    // Waits without limit for the thread to end, then returns its result. Call it only after Go:
    // a thread that is still held back never ends.
    int Wait();

    // The stack size of threads that Start makes from now on; 0 (the default) takes the system's
    // (8 MiB on Linux, the program's 1-2 MiB on Windows). Many short-lived workers ask for a small one,
    // so that hundreds of them fit a 32-bit address space. Raised to the platform's least where lower.
    void SetStackSize(unsigned bytes) { m_stackSize = bytes; }
    unsigned GetStackSize() const { return m_stackSize; }

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    bool IsSuspended() const { return m_suspended.load(std::memory_order_acquire); }
    bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    bool StartFailed() const { return m_startFailed; }
    // The value that Run returned; 0 from Start until the worker stores it.
    int GetResult() const { return m_result.load(std::memory_order_acquire); }
    int GetArgument() const { return m_argument; }
    // True when a thread has been created and its system record not yet released.
    bool HasHandle() const { return m_platform != nullptr; }

private:
    struct Platform; // the system's thread record and start gate, defined per platform

    // The worker's whole life after the start gate: Run, OnFinished, then running false (last;
    // the worker touches nothing of the object after it).
    void RunOnWorker();
    // Lets go of the system record of an earlier thread before a new Start or on destruction.
    void ReleasePlatformThread();

    // Platform side (athread_<os>.cpp).
    static Platform* CreatePlatformThread(aThread* owner, unsigned stackSize); // null when the system refuses
    static bool OpenStartGate(Platform* platform);          // lets the held-back thread run
    static void AbandonStartGate(Platform* platform);       // ends a held-back thread without its work
    static bool IsWorkerThread(const Platform* platform);
    static bool SuspendPlatformThread(Platform* platform);
    static bool TerminatePlatformThread(Platform* platform);
    static void JoinPlatformThread(Platform* platform);     // waits for the end, frees the record
    static void DetachPlatformThread(Platform* platform);   // frees the record, the thread goes on

    Platform* m_platform;
    int m_argument;
    unsigned m_stackSize;
    std::atomic<bool> m_running;
    std::atomic<bool> m_stopRequested;
    std::atomic<bool> m_suspended;
    std::atomic<int> m_result;
    bool m_startFailed;
};

// Makes every following Start act as if the system refused the thread (for tests).
void aThreadSetCreateFailureForTesting(bool fail);

// The process-wide recursive lock; usable from static initialisation to static teardown.
void aEnterProcessLock();
void aLeaveProcessLock();

// Holds the process-wide lock for its lifetime.
class aProcessLock {
public:
    aProcessLock() { aEnterProcessLock(); }
    ~aProcessLock() { aLeaveProcessLock(); }
    aProcessLock(const aProcessLock&) = delete;
    aProcessLock& operator=(const aProcessLock&) = delete;
};
