// tervanlogfile_posix.cpp - the log file on POSIX: compared with the file of its name by device and inode.
#include "tervanlogfile.h"

#include <sys/stat.h>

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
