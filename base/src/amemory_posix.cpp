// amemory_posix.cpp - memory tracker services on POSIX: recursive mutex, SIGTRAP, local time.
#include "amemory_platform.h"

#include <pthread.h>
#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Statically initialised, so it works before and after all other static objects.
#ifdef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
pthread_mutex_t s_trackerMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void EnsureMutex() {}
#else
pthread_mutex_t s_trackerMutex;
pthread_once_t s_trackerMutexOnce = PTHREAD_ONCE_INIT;

void InitMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s_trackerMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnsureMutex()
{
    pthread_once(&s_trackerMutexOnce, InitMutex);
}
#endif

} // namespace

void aMemoryTrackerLock()
{
    EnsureMutex();
    pthread_mutex_lock(&s_trackerMutex);
}

void aMemoryTrackerUnlock()
{
    pthread_mutex_unlock(&s_trackerMutex);
}

void aMemoryTrackerBreak()
{
    std::raise(SIGTRAP);
}

bool aMemoryTrackerLocalTime(std::time_t moment, std::tm& local)
{
    return localtime_r(&moment, &local) != nullptr;
}

void aMemoryTrackerReturnFreePages()
{
#if defined(__GLIBC__)
    malloc_trim(0); // other C libraries return large free areas on their own
#endif
}
