// tervanlogfile_posix.cpp - the log file on POSIX: compared with the file of its name by device and inode.
#include "tervanlogfile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "aplatform.h"

FILE* OpenLogFileForAppend(const char* name)
{
    return aFileOpen(name, "a");
}

bool LogFileWasRemoved(FILE* stream, const char* name)
{
    struct stat open, named;
    if (fstat(fileno(stream), &open) != 0 || stat(name, &named) != 0)
        return true;
    return open.st_dev != named.st_dev || open.st_ino != named.st_ino;
}

bool WriteToLogFileNow(FILE* stream, const char* bytes, unsigned length)
{
    int descriptor = fileno(stream); // write() is safe in a signal handler; the stream's calls are not
    while (length > 0) {
        ssize_t written = write(descriptor, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<unsigned>(written);
    }
    return true;
}
