// tervanlogfile_win32.cpp - the log file on Windows: shared for deletion, and looked for by its name.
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

bool LogFileWasRemoved(FILE*, const char* name)
{
    // Deleted or moved away: nothing of that name is there any more. Asking for the attributes by
    // name opens nothing, which keeps this cheap enough for every line.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    return !GetFileAttributesExA(name, GetFileExInfoStandard, &attributes);
}
