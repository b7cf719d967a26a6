// athread.cpp - the platform-independent part of the worker thread class.
#include "athread.h"

namespace {

std::atomic<bool> g_refuseThreadCreation(false);

} // namespace

void aThreadSetCreateFailureForTesting(bool fail)
{
    g_refuseThreadCreation.store(fail);
}

aThread::aThread()
    : m_platform(nullptr),
      m_argument(0),
      m_stackSize(0),
      m_running(false),
      m_stopRequested(false),
      m_suspended(false),
      m_result(0),
      m_startFailed(false)
{
}

aThread::~aThread()
{
    ReleasePlatformThread();
}

void aThread::OnFinished(int)
{
}

void aThread::ReleasePlatformThread()
{
    if (!m_platform)
        return;
    Platform* platform = m_platform;
    m_platform = nullptr;
    if (!IsRunning())
        JoinPlatformThread(platform); // the worker has published its end and only returns now
    else if (IsSuspended())
        AbandonStartGate(platform); // never released: it ends without running the work
    else
        DetachPlatformThread(platform); // still working; the owner broke the lifetime rule
}

void aThread::Start(int argument)
{
    if (IsRunning())
        return;
    ReleasePlatformThread();

    m_argument = argument;
    m_stopRequested.store(false);
    m_result.store(0);
    m_suspended.store(true);
    m_startFailed = false;
    m_running.store(true, std::memory_order_release);

    Platform* platform = g_refuseThreadCreation.load() ? nullptr : CreatePlatformThread(this, m_stackSize);
    if (!platform) {
        // No worker will ever clear running, so clear it here and let the owner find out.
        m_suspended.store(false);
        m_running.store(false, std::memory_order_release);
        m_startFailed = true;
        return;
    }
    m_platform = platform;
}

void aThread::Go()
{
    if (IsRunning() && IsSuspended())
        Resume();
}

bool aThread::Resume()
{
    if (!m_platform || IsWorkerThread(m_platform) || !IsSuspended())
        return false;
    if (!OpenStartGate(m_platform))
        return false;
    m_suspended.store(false, std::memory_order_release);
    return true;
}

bool aThread::Suspend()
{
    if (!m_platform || IsWorkerThread(m_platform) || IsSuspended())
        return false;
    if (!SuspendPlatformThread(m_platform))
        return false;
    m_suspended.store(true, std::memory_order_release);
    return true;
}

void aThread::RequestStop()
{
    if (m_platform && IsWorkerThread(m_platform))
        m_stopRequested.store(true, std::memory_order_release);
}

bool aThread::Terminate()
{
    if (!m_platform)
        return false;
    return TerminatePlatformThread(m_platform);
}

int aThread::Wait()
{
    if (m_platform && !IsWorkerThread(m_platform)) {
        // The worker may read the record pointer (RequestStop) until it ends: clear it only after.
        JoinPlatformThread(m_platform);
        m_platform = nullptr;
    }
    return GetResult();
}

void aThread::RunOnWorker()
{
    int result = Run(m_argument);
    m_result.store(result, std::memory_order_release);
    OnFinished(result);
    m_running.store(false, std::memory_order_release);
}
