// aplatform.h - small operating-system services; each platform implements them in aplatform_<os>.cpp.
#pragma once

#include <cstdio>
#include <ctime>

// Milliseconds of wall-clock time since the process started (never goes back).
long long aMonotonicMilliseconds();
// The same clock in microseconds, for measuring short spans (any starting point; never goes back).
long long aMonotonicMicroseconds();

// Suspends the calling thread for at least ms milliseconds.
void aSleepMilliseconds(unsigned ms);

// The last modification time of a file in seconds since 1970; false when it cannot be read.
bool aGetFileModificationTime(const char* name, long long& seconds);

// What the file system says about a name, without opening it.
struct aFileStatus {
    bool isRegular;              // a plain file (not a directory, pipe, device or socket)
    long long modificationTicks; // last write at the file system's own precision (ns on Linux, 100 ns on Windows)
    long long size;              // in bytes
};

// Fills status for the name (links followed); false when there is nothing of that name to look at.
bool aGetFileStatus(const char* name, aFileStatus& status);

// Whether anything stands under the name: a file, a directory, a link (even one to nothing), or a
// name that cannot be looked at (no permission on its directory). False only when it is not there.
bool aNameExists(const char* name);

// Creates a directory; a directory that already exists counts as success.
bool aMakeDirectory(const char* name);

// Makes the directory the process's working directory; false when it cannot (missing, not a directory).
bool aChangeDirectory(const char* name);

// The separator between directory names in a path.
char aPathSeparator();

// A number that identifies the calling thread among the live threads of the process.
unsigned long aCurrentThreadId();

// One reading of the millisecond wall clock, with the local time zone at that moment.
struct aTimeBuffer {
    long long seconds;          // since 1970-01-01 00:00:00 UTC
    unsigned short milliseconds; // 0 to 999
    short timezone;             // minutes west of UTC of the zone's standard time
    short dstflag;              // non-zero while daylight-saving time is in effect
};

// Reads the millisecond wall clock.
void aGetTimeBuffer(aTimeBuffer& buffer);

// Seconds since 1970-01-01 00:00:00 UTC, 64-bit on every platform.
long long aCurrentTime();

// Breaks seconds down into local calendar fields (thread-safe); false when the run-time cannot.
bool aLocalTime(long long seconds, struct tm& fields);

// Converts local calendar fields to seconds, normalising the record like mktime; -1 when it cannot.
long long aMakeTime(struct tm& fields);

// Name of the local time zone's daylight-saving time (daylight true) or standard time, as of now.
const char* aTimeZoneName(bool daylight);

// Opens a standard I/O stream like fopen, but only on a plain file or a character device (such as the
// null device): a directory, a named pipe or a socket in a file's place counts as a file that cannot
// be opened. Opening never waits (a pipe without a writer would hold fopen until one comes).
FILE* aFileOpen(const char* name, const char* mode);

// 64-bit positioning of a standard I/O stream; origin is SEEK_SET, SEEK_CUR or SEEK_END.
// aFileSeek64 returns 0 on success; aFileTell64 returns -1 on failure.
int aFileSeek64(FILE* stream, long long offset, int origin);
long long aFileTell64(FILE* stream);
