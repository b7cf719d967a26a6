// tervanconnectworker.cpp - the connect thread of a chat-server link and the reaping of abandoned ones.
#include "tervanconnectworker.h"

#include "amemory.h"
#include "aplatform.h"
#include "avector.h"
#include "tervanconnectscheduler.h"

namespace {

// Socket mode flag: accept and receive never block.
const int PolledMode = 2;

// Released workers whose thread may still run; touched by the main thread only.
aVector<TervanConnectWorker*>& Released()
{
    static aVector<TervanConnectWorker*> released;
    return released;
}

} // namespace

TervanConnectWorker::TervanConnectWorker(Client* client, const aString& host, unsigned short port)
    : m_client(client)
    , m_host(host.GetBuffer() ? std::string(host.GetBuffer(), host.GetLength()) : std::string())
    , m_port(port)
    , m_server(m_host + ":" + std::to_string(port))
    , m_socket(A_NEW aSocketTCP(PolledMode))
    , m_started(false)
    , m_scheduler(nullptr)
{
    SetStackSize(StackBytes);
}

TervanConnectWorker::~TervanConnectWorker()
{
    if (m_started)
        Wait(); // only ever reached once the thread has ended: this releases its record
    A_DELETE(m_socket);
}

bool TervanConnectWorker::Begin()
{
    const long long now = aMonotonicMilliseconds();
    m_connectingSince.store(now > 0 ? now : 1);
    Start(0);
    if (StartFailed())
        return false;
    m_started = true;
    Go();
    return true;
}

int TervanConnectWorker::Run(int)
{
    // The look-up of a host name happens here too, so a resolver that hangs holds only this thread,
    // and its time counts against the attempt's limit: a slow look-up leaves the connect the rest.
    // The address's strings are made here, from the worker's own text, and stay on this thread.
    const long long begun = aMonotonicMilliseconds();
    aSocketAddress address(aString(m_host.c_str()), m_port);
    const long long left = ConnectTimeLimitMilliseconds - (aMonotonicMilliseconds() - begun);
    if (left <= 0) {
        m_socket->GiveUp(aSocketTimedOut);
        return -1;
    }
    return m_socket->ConnectWithin(address, left) ? 1 : -1;
}

void TervanConnectWorker::OnFinished(int result)
{
    // Read before the report: once told, the connection may take the error off the socket.
    const bool timedOut = result < 0 && m_socket->PeekLastError() == aSocketTimedOut;
    Report(result);
    // Last: once the slot is free the scheduler may start the next worker on this thread.
    if (m_scheduler)
        m_scheduler->OnWorkerEnded(this, timedOut);
}

void TervanConnectWorker::ReportStartFailure()
{
    Report(-1);
}

void TervanConnectWorker::FailAsSilent()
{
    m_socket->GiveUp(aSocketTimedOut);
    Report(-1);
}

void TervanConnectWorker::Report(int result)
{
    std::lock_guard<std::mutex> lock(m_clientLock);
    if (m_client)
        m_client->OnConnectFinished(result);
}

bool TervanConnectWorker::JoinEndedThread()
{
    if (!m_started)
        return true;
    if (IsRunning())
        return false; // reported, but still handing its slot on: freed at a later pass
    Wait(); // ended: returns at once
    m_started = false;
    return true;
}

void TervanConnectWorker::Release(TervanConnectWorker* worker)
{
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> lock(worker->m_clientLock);
        worker->m_client = nullptr;
    }
    // One still waiting for its turn never gets a thread: it goes at once.
    bool waited = worker->m_scheduler && worker->m_scheduler->Withdraw(worker);
    if (waited || !worker->m_started || !worker->IsRunning()) {
        A_DELETE(worker);
        return;
    }
    worker->m_socket->Interrupt();
    // An interrupted connect ends at once; a look-up that hangs does not, and must not keep its
    // slot from the attempts that wait.
    if (worker->m_scheduler)
        worker->m_scheduler->Abandon(worker);
    Released().Add(worker);
}

void TervanConnectWorker::ReapReleased()
{
    aVector<TervanConnectWorker*>& released = Released();
    unsigned i = 0;
    while (i < released.GetCount()) {
        TervanConnectWorker* worker = released.Get(i);
        if (worker->IsRunning()) {
            ++i;
            continue;
        }
        A_DELETE(worker);
        released.Remove(i);
    }
}

void TervanConnectWorker::ReapReleasedWithin(unsigned milliseconds)
{
    const long long deadline = aMonotonicMilliseconds() + milliseconds;
    ReapReleased();
    while (GetReleasedCount() > 0 && aMonotonicMilliseconds() < deadline) {
        aSleepMilliseconds(5);
        ReapReleased();
    }
}

unsigned TervanConnectWorker::GetReleasedCount()
{
    return Released().GetCount();
}
