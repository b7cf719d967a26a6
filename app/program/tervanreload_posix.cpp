// tervanreload_posix.cpp - reload requests on POSIX: SIGUSR1 to the running process.
#include "tervanreload.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

// Sends the reload request as a signal and puts the answer file in place with rename, which on
// POSIX replaces an existing target atomically.
long long CurrentProcessId()
{
    return static_cast<long long>(getpid());
}

const char* ReloadRequestUnavailableReason()
{
    return nullptr;
}

bool SendReloadRequest(long long pid, std::string& problem)
{
    // Success means only that the signal was sent; the outcome comes through the answer file. The
    // pid must be positive, as kill takes 0 and negative values for groups of processes.
    if (kill(static_cast<pid_t>(pid), SIGUSR1) == 0)
        return true;
    problem = errno == ESRCH ? "no such process" : std::strerror(errno);
    return false;
}

bool ReplaceWithFile(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

const char* ReloadUsageSynopsis()
{
    return "       tervan --reload --pid PID [--dir DIR]\n";
}

const char* ReloadUsageOptions()
{
    return "  --reload    make the Tervan with process id PID, running in DIR, look at Tervan.cfg now;\n"
           "              waits for its answer: exit 0 applied or unchanged, 1 refused or no answer\n";
}
