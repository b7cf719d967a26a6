// amemory_platform.h - the operating-system services of the memory tracker (one file per platform).
#pragma once

#include <ctime>

// The tracker's own lock. Recursive, so that a handler run by a breakpoint trap on the
// same thread can still allocate.
void aMemoryTrackerLock();
void aMemoryTrackerUnlock();

// Stops in the debugger; without one the process ends.
void aMemoryTrackerBreak();

// Local calendar time of the given moment; false when the system cannot convert it.
bool aMemoryTrackerLocalTime(std::time_t moment, std::tm& local);

// Asks the system heap to give its free pages back to the system (where it can).
void aMemoryTrackerReturnFreePages();
