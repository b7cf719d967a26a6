// tervanconnectworker.cpp - the connect thread of a chat-server link and the reaping of abandoned ones.
#include "tervanconnectworker.h"

#include "amemory.h"
#include "aplatform.h"
#include "avector.h"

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
    , m_host(host)
    , m_port(port)
    , m_socket(A_NEW aSocketTCP(PolledMode))
    , m_started(false)
{
}

TervanConnectWorker::~TervanConnectWorker()
{
    if (m_started)
        Wait(); // only ever reached once the thread has ended: this releases its record
    A_DELETE(m_socket);
}

bool TervanConnectWorker::Begin()
{
    Start(0);
    if (StartFailed())
        return false;
    m_started = true;
    Go();
    return true;
}

int TervanConnectWorker::Run(int)
{
    // The look-up of a host name happens here too, so a resolver that hangs holds only this thread.
    aSocketAddress address(m_host, m_port);
    return m_socket->Connect(address) ? 1 : -1;
}

void TervanConnectWorker::OnFinished(int result)
{
    std::lock_guard<std::mutex> lock(m_clientLock);
    if (m_client)
        m_client->OnConnectFinished(result);
}

void TervanConnectWorker::Release(TervanConnectWorker* worker)
{
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> lock(worker->m_clientLock);
        worker->m_client = nullptr;
    }
    if (!worker->m_started || !worker->IsRunning()) {
        A_DELETE(worker);
        return;
    }
    worker->m_socket->Interrupt();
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
