// aplatform_posix.cpp - small operating-system services on POSIX systems.
#include "aplatform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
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

// The open(2) flags of a standard I/O mode ("r", "w+", "ab", ...); false for a mode fopen refuses.
bool OpenFlagsOfMode(const char* mode, int& flags)
{
    if (!mode)
        return false;
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        return true;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        return true;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        return true;
    default:
        return false;
    }
}

// Plain files, and character devices such as /dev/null for a log that should go nowhere.
bool IsOpenableKind(mode_t mode)
{
    return S_ISREG(mode) || S_ISCHR(mode);
}

} // namespace

long long aMonotonicMilliseconds()
{
    return MonotonicNowMilliseconds() - ProcessStartMilliseconds();
}

long long aMonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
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

bool aGetFileStatus(const char* name, aFileStatus& result)
{
    if (!name)
        return false;
    struct stat status {};
    if (stat(name, &status) != 0)
        return false;
    result.isRegular = S_ISREG(status.st_mode);
    result.modificationTicks =
        static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + static_cast<long long>(status.st_mtim.tv_nsec);
    result.size = static_cast<long long>(status.st_size);
    return true;
}

bool aNameExists(const char* name)
{
    if (!name || !*name)
        return false;
    struct stat status {};
    return lstat(name, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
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

namespace {

// tzset looks at the zone file on disk each time (a stat per call): done for every log line, that
// is one system call per line. It is done again only when TZ has changed or a second has passed,
// so a changed setting is still followed within a second.
void FollowTimeZone()
{
    static std::mutex lock;
    static std::string lastSetting;
    static bool haveSetting = false;
    static long long lastCheck = 0;
    std::lock_guard<std::mutex> guard(lock);
    const char* setting = std::getenv("TZ");
    const std::string current = setting ? std::string("=") + setting : std::string();
    const long long now = aMonotonicMilliseconds();
    if (haveSetting && current == lastSetting && now - lastCheck < 1000)
        return;
    tzset();
    lastSetting = current;
    haveSetting = true;
    lastCheck = now;
}

} // namespace

void aGetTimeBuffer(aTimeBuffer& buffer)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    buffer.seconds = static_cast<long long>(now.tv_sec);
    buffer.milliseconds = static_cast<unsigned short>(now.tv_nsec / 1000000);

    tm fields{};
    time_t seconds = now.tv_sec;
    FollowTimeZone();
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
    // localtime_r need not look at TZ again by itself; this makes it follow the current setting.
    FollowTimeZone();
    return localtime_r(&value, &fields) != nullptr;
}

long long aMakeTime(struct tm& fields)
{
    return static_cast<long long>(mktime(&fields));
}

const char* aTimeZoneName(bool daylight)
{
    FollowTimeZone();
    const char* name = tzname[daylight ? 1 : 0];
    return name ? name : "";
}

FILE* aFileOpen(const char* name, const char* mode)
{
    int flags = 0;
    if (!name || !OpenFlagsOfMode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    // Without O_NONBLOCK, opening a named pipe waits until the other end is opened too.
    int descriptor = open(name, flags | O_NONBLOCK, 0666);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !IsOpenableKind(status.st_mode)) {
        close(descriptor);
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    // Reads and writes of the stream wait as usual.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(descriptor, mode);
    if (!stream) {
        int error = errno;
        close(descriptor);
        errno = error;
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
