// filetime_test_win32.cpp - setting a file's modification time on Windows (100 ns steps since 1601).
#include "filetime_test_platform.h"

#include <windows.h>

// Sets the last write time by converting Unix seconds and nanoseconds to the FILETIME count that
// SetFileTime takes, through a short-lived handle to the existing file.
bool SetFileWriteTime(const char* name, long long seconds, long nanoseconds)
{
    const long long secondsFrom1601To1970 = 11644473600LL;
    // Moves the epoch before scaling, so dates from 1601 on stay non-negative: 0 s and 250 ns give
    // 116444736000000000 + 2.
    unsigned long long ticks =
        static_cast<unsigned long long>((seconds + secondsFrom1601To1970) * 10000000LL + nanoseconds / 100);
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE file = CreateFileA(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
    CloseHandle(file);
    return set;
}
