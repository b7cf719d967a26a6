// tervanlogfile_win32.cpp - the log file on Windows: shared for deletion, compared with the file of its name.
#include "tervanlogfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

FILE* OpenLogFileForAppend(const char* name)
{
    // The run-time's own open would not let the operator delete the file while it is open.
    HANDLE handle = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_TEXT);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "a");
    if (!stream)
        _close(descriptor);
    return stream;
}

bool LogFileWasRemoved(FILE* stream, const char* name)
{
    BY_HANDLE_FILE_INFORMATION open, named;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetFileInformationByHandle(handle, &open))
        return true;
    // A deleted file that is still open cannot be opened by its name (its deletion is pending until
    // the program lets go of it), and a moved one is not found there.
    HANDLE byName = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (byName == INVALID_HANDLE_VALUE)
        return true;
    bool same = GetFileInformationByHandle(byName, &named) && SameFile(open, named);
    CloseHandle(byName);
    return !same;
}
