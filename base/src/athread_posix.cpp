// athread_posix.cpp - worker threads and the process-wide lock over POSIX threads.
#include <limits.h>
#include <pthread.h>

#include <atomic>

#include "amemory.h"
#include "athread.h"

// POSIX threads cannot be created suspended: the new thread waits at a start gate instead.
struct aThread::Platform {
    enum GateState { Held, Released, Abandoned };

    pthread_t thread;
    aThread* owner = nullptr;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t gate = PTHREAD_COND_INITIALIZER;
    GateState state = Held;
    // The owner and the thread each hold one; the last to let go frees the record, so a detached
    // thread never touches a freed gate.
    std::atomic<int> references{2};

    ~Platform()
    {
        pthread_cond_destroy(&gate);
        pthread_mutex_destroy(&mutex);
    }

    // Sets the gate from Held to the new state; false when it was already opened.
    bool Open(GateState next)
    {
        pthread_mutex_lock(&mutex);
        bool wasHeld = state == Held;
        if (wasHeld) {
            state = next;
            pthread_cond_signal(&gate);
        }
        pthread_mutex_unlock(&mutex);
        return wasHeld;
    }

    void DropReference()
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            A_DELETE(this);
    }

    // Thread entry: wait at the gate, then do the work unless the thread was abandoned.
    static void* Entry(void* parameter)
    {
        Platform* self = static_cast<Platform*>(parameter);
        pthread_mutex_lock(&self->mutex);
        while (self->state == Held)
            pthread_cond_wait(&self->gate, &self->mutex);
        bool released = self->state == Released;
        aThread* owner = self->owner;
        pthread_mutex_unlock(&self->mutex);
        self->DropReference();
        if (released)
            owner->RunOnWorker();
        return nullptr;
    }
};

aThread::Platform* aThread::CreatePlatformThread(aThread* owner, unsigned stackSize)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    if (stackSize > 0) {
        size_t size = stackSize < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN)
                                                                          : static_cast<size_t>(stackSize);
        pthread_attr_setstacksize(&attributes, size);
    }
    Platform* platform = A_NEW Platform;
    platform->owner = owner;
    int created = pthread_create(&platform->thread, &attributes, &Platform::Entry, platform);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        A_DELETE(platform);
        return nullptr;
    }
    return platform;
}

bool aThread::OpenStartGate(Platform* platform)
{
    return platform->Open(Platform::Released);
}

void aThread::AbandonStartGate(Platform* platform)
{
    if (platform->Open(Platform::Abandoned)) {
        JoinPlatformThread(platform); // ends at once without touching the owner
        return;
    }
    DetachPlatformThread(platform); // it was released after all and works on
}

bool aThread::IsWorkerThread(const Platform* platform)
{
    return pthread_equal(pthread_self(), platform->thread) != 0;
}

bool aThread::SuspendPlatformThread(Platform*)
{
    return false; // POSIX has no way to hold back a running thread from outside
}

bool aThread::TerminatePlatformThread(Platform*)
{
    return false; // nor to end one forcibly without taking the process with it
}

void aThread::JoinPlatformThread(Platform* platform)
{
    pthread_join(platform->thread, nullptr);
    platform->DropReference();
}

void aThread::DetachPlatformThread(Platform* platform)
{
    pthread_detach(platform->thread);
    platform->DropReference();
}

namespace {

// Statically initialised, never destroyed: usable during static initialisation and teardown.
pthread_once_t g_processLockOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t g_processLock;

void InitialiseProcessLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_processLock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

} // namespace

void aEnterProcessLock()
{
    pthread_once(&g_processLockOnce, &InitialiseProcessLock);
    pthread_mutex_lock(&g_processLock);
}

void aLeaveProcessLock()
{
    pthread_mutex_unlock(&g_processLock);
}
