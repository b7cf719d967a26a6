// aplatform_posix.cpp - small operating-system services on POSIX systems.
#include "aplatform.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long long MonotonicNowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Taken during static initialisation, so the count starts close to process start.
const long long& ProcessStartMilliseconds()
{
    static const long long start = MonotonicNowMilliseconds();
    return start;
}

[[maybe_unused]] const long long& g_processStartTouched = ProcessStartMilliseconds();

} // namespace

long long aMonotonicMilliseconds()
{
    return MonotonicNowMilliseconds() - ProcessStartMilliseconds();
}

void aSleepMilliseconds(unsigned ms)
{
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(ms / 1000);
    remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // A signal may cut the sleep short; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool aGetFileModificationTime(const char* name, long long& seconds)
{
    if (!name)
        return false;
    struct stat status {};
    if (stat(name, &status) != 0)
        return false;
    seconds = static_cast<long long>(status.st_mtime);
    return true;
}

bool aChangeDirectory(const char* name)
{
    return name && *name && chdir(name) == 0;
}

bool aMakeDirectory(const char* name)
{
    if (!name || !*name)
        return false;
    if (mkdir(name, 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat status {};
    return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

char aPathSeparator()
{
    return '/';
}

unsigned long aCurrentThreadId()
{
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

void aGetTimeBuffer(aTimeBuffer& buffer)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    buffer.seconds = static_cast<long long>(now.tv_sec);
    buffer.milliseconds = static_cast<unsigned short>(now.tv_nsec / 1000000);

    tm fields{};
    time_t seconds = now.tv_sec;
    tzset();
    localtime_r(&seconds, &fields);
    // `timezone` holds the seconds west of UTC of the zone's standard time.
    buffer.timezone = static_cast<short>(timezone / 60);
    buffer.dstflag = static_cast<short>(fields.tm_isdst > 0 ? 1 : 0);
}

long long aCurrentTime()
{
    return static_cast<long long>(time(nullptr));
}

bool aLocalTime(long long seconds, struct tm& fields)
{
    time_t value = static_cast<time_t>(seconds);
    if (static_cast<long long>(value) != seconds)
        return false;
    // localtime_r need not look at TZ again by itself; tzset makes it follow the current setting.
    tzset();
    return localtime_r(&value, &fields) != nullptr;
}

long long aMakeTime(struct tm& fields)
{
    return static_cast<long long>(mktime(&fields));
}

const char* aTimeZoneName(bool daylight)
{
    tzset();
    const char* name = tzname[daylight ? 1 : 0];
    return name ? name : "";
}

FILE* aFileOpen(const char* name, const char* mode)
{
    FILE* stream = fopen(name, mode);
    if (!stream)
        return nullptr;
    struct stat status;
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
        fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

int aFileSeek64(FILE* stream, long long offset, int origin)
{
    off_t position = static_cast<off_t>(offset);
    if (static_cast<long long>(position) != offset)
        return -1;
    return fseeko(stream, position, origin);
}

long long aFileTell64(FILE* stream)
{
    return static_cast<long long>(ftello(stream));
}
