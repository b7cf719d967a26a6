// tervanreload_win32.cpp - reload requests on Windows go through the service manager
// (sc control Tervan paramchange); the answer file is written all the same.
#include "tervanreload.h"

#include <windows.h>

long long CurrentProcessId()
{
    return static_cast<long long>(GetCurrentProcessId());
}

const char* ReloadRequestUnavailableReason()
{
    return "--reload is for POSIX systems; on Windows ask the service: sc control Tervan paramchange";
}

bool SendReloadRequest(long long, std::string& problem)
{
    problem = ReloadRequestUnavailableReason();
    return false;
}

bool ReplaceWithFile(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

const char* ReloadUsageSynopsis()
{
    return "";
}

const char* ReloadUsageOptions()
{
    return "";
}
