// athread_win32.cpp - worker threads and the process-wide lock over Windows threads.
#include <process.h>
#include <windows.h>

#include "amemory.h"
#include "athread.h"

// The system's record of one worker thread. The thread itself never reads it: it gets its owner
// as the start parameter, so the record can go whenever the owner lets go of it.
struct aThread::Platform {
    HANDLE handle = nullptr;
    unsigned threadId = 0;
    // Set once the thread has first been let go; until then it has run none of its own code.
    bool released = false;

    // Thread entry: the work, then the end of the thread with exit code 0.
    static unsigned __stdcall Entry(void* parameter)
    {
        static_cast<aThread*>(parameter)->RunOnWorker();
        return 0;
    }
};

aThread::Platform* aThread::CreatePlatformThread(aThread* owner, unsigned stackSize)
{
    Platform* platform = A_NEW Platform;
    // _beginthreadex rather than CreateThread, so the run-time library is set up for the thread. The
    // size is the stack's reservation of address space (not its first commit), which is what runs out
    // in a 32-bit process; 0 takes the program's default.
    uintptr_t handle = _beginthreadex(nullptr, stackSize, &Platform::Entry, owner,
                                      CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &platform->threadId);
    if (handle == 0) {
        A_DELETE(platform);
        return nullptr;
    }
    platform->handle = reinterpret_cast<HANDLE>(handle);
    return platform;
}

bool aThread::OpenStartGate(Platform* platform)
{
    // Only the step from a suspend count of 1 to 0 lets the thread run; a thread that was held
    // back more than once stays suspended.
    DWORD previousCount = ResumeThread(platform->handle);
    if (previousCount != 1)
        return false;
    platform->released = true;
    return true;
}

void aThread::AbandonStartGate(Platform* platform)
{
    if (!platform->released) {
        // It has run none of its code yet, so ending it cannot leave a lock or the heap in a bad state.
        TerminateThread(platform->handle, 0);
        JoinPlatformThread(platform);
        return;
    }
    // Held back by Suspend in the middle of its work: it stays held and never touches its owner again.
    DetachPlatformThread(platform);
}

bool aThread::IsWorkerThread(const Platform* platform)
{
    return GetCurrentThreadId() == platform->threadId;
}

bool aThread::SuspendPlatformThread(Platform* platform)
{
    return SuspendThread(platform->handle) != static_cast<DWORD>(-1);
}

bool aThread::TerminatePlatformThread(Platform* platform)
{
    return TerminateThread(platform->handle, 0) != FALSE;
}

void aThread::JoinPlatformThread(Platform* platform)
{
    WaitForSingleObject(platform->handle, INFINITE);
    CloseHandle(platform->handle);
    A_DELETE(platform);
}

void aThread::DetachPlatformThread(Platform* platform)
{
    CloseHandle(platform->handle);
    A_DELETE(platform);
}

namespace {

// Made on first use and never deleted: usable from static initialisation to static teardown.
CRITICAL_SECTION& ProcessLock()
{
    static CRITICAL_SECTION section;
    static const bool ready = (InitializeCriticalSection(&section), true);
    (void)ready;
    return section;
}

// Static initialisation creates the lock before any other object of the program may need it.
[[maybe_unused]] CRITICAL_SECTION& g_processLockCreated = ProcessLock();

} // namespace

void aEnterProcessLock()
{
    EnterCriticalSection(&ProcessLock());
}

void aLeaveProcessLock()
{
    LeaveCriticalSection(&ProcessLock());
}
