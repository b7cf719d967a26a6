// amemory_win32.cpp - memory tracker services on Windows: critical section, breakpoint, local time.
#include "amemory_platform.h"

#include <windows.h>

#include <malloc.h>

namespace {

// Made on first use and never deleted, so the tracker can lock during static initialisation and
// teardown in any order. A critical section is recursive for its owning thread.
CRITICAL_SECTION& TrackerLock()
{
    static CRITICAL_SECTION section;
    static const bool ready = (InitializeCriticalSection(&section), true);
    (void)ready;
    return section;
}

} // namespace

void aMemoryTrackerLock()
{
    EnterCriticalSection(&TrackerLock());
}

void aMemoryTrackerUnlock()
{
    LeaveCriticalSection(&TrackerLock());
}

void aMemoryTrackerBreak()
{
    DebugBreak();
}

bool aMemoryTrackerLocalTime(std::time_t moment, std::tm& local)
{
    __time64_t value = static_cast<__time64_t>(moment);
    return _localtime64_s(&local, &value) == 0;
}

void aMemoryTrackerReturnFreePages()
{
    _heapmin();
}
