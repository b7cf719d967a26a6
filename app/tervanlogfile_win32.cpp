// tervanlogfile_win32.cpp - the log file on Windows: shared for deletion, and found removed once deleted.
#include "tervanlogfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

bool LogFileWasRemoved(FILE* stream, const char*)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    FILE_STANDARD_INFO information;
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &information, sizeof(information)))
        return true;
    return information.DeletePending || information.NumberOfLinks == 0;
}
