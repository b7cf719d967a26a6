// filetime_test_posix.cpp - setting a file's modification time on POSIX systems.
#include "filetime_test_platform.h"

#include <fcntl.h>
#include <sys/stat.h>

bool SetFileWriteTime(const char* name, long long seconds, long nanoseconds)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    return utimensat(AT_FDCWD, name, times, 0) == 0;
}
