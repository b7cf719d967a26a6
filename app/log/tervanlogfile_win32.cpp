// tervanlogfile_win32.cpp - the log file on Windows: shared for deletion and renaming, and compared
// with the file of its name by volume serial number and file index.
#include "tervanlogfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// The identity of an open file: what the volume and the file system number it by.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

bool IdentityOf(HANDLE handle, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
    return true;
}

// The identity of the file that the name leads to now; false when there is none (or it is on its way
// out: a deleted file that someone still holds open cannot be opened).
bool IdentityOfNamed(const char* name, FileIdentity& identity)
{
    // No access asked for and everything shared: this look disturbs no one who has the file open.
    HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = IdentityOf(handle, identity);
    CloseHandle(handle);
    return known;
}

} // namespace

FILE* OpenLogFileForAppend(const char* name)
{
    // The run-time's own open would not let the operator delete or rename the file while it is open.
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
    // A rename keeps the open file's identity; the name then leads to another file or to none.
    FileIdentity open, named;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!IdentityOf(handle, open) || !IdentityOfNamed(name, named))
        return true;
    return open.volume != named.volume || open.indexHigh != named.indexHigh || open.indexLow != named.indexLow;
}

bool WriteToLogFileNow(FILE* stream, const char* bytes, unsigned length)
{
    // Through the stream, as the console's lines go: text mode turns each line end into CR LF.
    if (length > 0 && std::fwrite(bytes, 1, length, stream) != length)
        return false;
    return std::fflush(stream) == 0;
}
