// aplatform_win32.cpp - small operating-system services on Windows.
#include "aplatform.h"

#include <cerrno>
#include <ctime>

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/timeb.h>
#include <sys/types.h>
#include <windows.h>

namespace {

long long CounterFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency); // never fails on Windows XP and later
    return frequency.QuadPart;
}

long long CounterNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Taken during static initialisation, so the count starts close to process start.
const long long& ProcessStartCounter()
{
    static const long long start = CounterNow();
    return start;
}

[[maybe_unused]] const long long& g_processStartTouched = ProcessStartCounter();

bool IsDirectory(const char* name)
{
    struct _stat64 status;
    return _stat64(name, &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

} // namespace

long long aMonotonicMilliseconds()
{
    static const long long frequency = CounterFrequency();
    long long ticks = CounterNow() - ProcessStartCounter();
    // Whole seconds and the rest apart, so that the multiplication cannot overflow.
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

long long aMonotonicMicroseconds()
{
    static const long long frequency = CounterFrequency();
    long long ticks = CounterNow();
    return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

void aSleepMilliseconds(unsigned ms)
{
    Sleep(static_cast<DWORD>(ms));
}

bool aGetFileModificationTime(const char* name, long long& seconds)
{
    if (!name)
        return false;
    struct _stat64 status;
    if (_stat64(name, &status) != 0)
        return false;
    seconds = static_cast<long long>(status.st_mtime);
    return true;
}

bool aChangeDirectory(const char* name)
{
    return name && *name && _chdir(name) == 0;
}

bool aGetFileStatus(const char* name, aFileStatus& result)
{
    if (!name)
        return false;
    // The run-time's stat gives whole seconds; the file system keeps 100 ns steps.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data))
        return false;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    result.isRegular = (data.dwFileAttributes & notPlain) == 0;
    result.modificationTicks = static_cast<long long>(
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    result.size = static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool aNameExists(const char* name)
{
    if (!name || !*name)
        return false;
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) // a link is looked at, not followed
        return true;
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
}

bool aMakeDirectory(const char* name)
{
    if (!name || !*name)
        return false;
    if (_mkdir(name) == 0)
        return true;
    return errno == EEXIST && IsDirectory(name);
}

char aPathSeparator()
{
    return '\\';
}

unsigned long aCurrentThreadId()
{
    return static_cast<unsigned long>(GetCurrentThreadId());
}

void aGetTimeBuffer(aTimeBuffer& buffer)
{
    // The run-time's millisecond clock reports the zone and the daylight flag with the time.
    struct __timeb64 now;
    _tzset();
    _ftime64_s(&now);
    buffer.seconds = static_cast<long long>(now.time);
    buffer.milliseconds = now.millitm;
    buffer.timezone = now.timezone;
    buffer.dstflag = now.dstflag;
}

long long aCurrentTime()
{
    return static_cast<long long>(_time64(nullptr));
}

bool aLocalTime(long long seconds, struct tm& fields)
{
    __time64_t value = static_cast<__time64_t>(seconds);
    // The run-time reads TZ once; _tzset makes the conversion follow the current setting.
    _tzset();
    return _localtime64_s(&fields, &value) == 0;
}

long long aMakeTime(struct tm& fields)
{
    return static_cast<long long>(_mktime64(&fields));
}

const char* aTimeZoneName(bool daylight)
{
    _tzset();
    const char* name = _tzname[daylight ? 1 : 0];
    return name ? name : "";
}

FILE* aFileOpen(const char* name, const char* mode)
{
    FILE* stream = fopen(name, mode);
    if (!stream)
        return nullptr;
    // Windows refuses to open a directory already; plain files and character devices (NUL) pass,
    // which keeps the rule the same on every platform.
    struct _stat64 status;
    if (_fstat64(_fileno(stream), &status) == 0) {
        unsigned kind = status.st_mode & _S_IFMT;
        if (kind != _S_IFREG && kind != _S_IFCHR) {
            fclose(stream);
            errno = kind == _S_IFDIR ? EISDIR : EINVAL;
            return nullptr;
        }
    }
    return stream;
}

int aFileSeek64(FILE* stream, long long offset, int origin)
{
    return _fseeki64(stream, static_cast<__int64>(offset), origin);
}

long long aFileTell64(FILE* stream)
{
    return static_cast<long long>(_ftelli64(stream));
}
