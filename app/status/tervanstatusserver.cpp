// tervanstatusserver.cpp - the status server's thread: accepts, reads request heads, sends responses.
#include "tervanstatusserver.h"

#include "amemory.h"
#include "aplatform.h"
#include "tervanstatusformats.h"

namespace {

const int PolledMode = aSocketBase::ModePolled;
// The thread's pause when nothing moved; the only cost of an idle status server.
const unsigned IdlePollMilliseconds = 10;
const int ReceiveChunk = 2048;

std::string Respond(const char* status, const char* contentType, const std::string& body)
{
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TervanStatusServer::TervanStatusServer(TervanStatusExchange& exchange)
    : m_exchange(exchange)
    , m_listening(nullptr)
    , m_stopping(false)
    , m_started(false)
{
}

TervanStatusServer::~TervanStatusServer()
{
    Close();
}

bool TervanStatusServer::Open(const aString& ip, unsigned short port, int& error)
{
    Close();
    aSocketAddress address;
    address.Resolve(ip);
    address.SetPort(port);
    m_listening = A_NEW aSocketTCP(PolledMode);
    if (!m_listening->Listen(address)) {
        error = m_listening->TakeLastError();
        Close();
        return false;
    }
    m_stopping.store(false);
    m_exchange.Resume();
    Start(0);
    if (StartFailed()) {
        error = aSocketErrorNone;
        Close();
        return false;
    }
    m_started = true;
    Go();
    return true;
}

void TervanStatusServer::Close()
{
    m_stopping.store(true);
    m_exchange.Interrupt();
    if (m_started) {
        Wait();
        m_started = false;
    }
    CloseClients();
    A_DELETE(m_listening);
    m_listening = nullptr;
}

std::string TervanStatusServer::BuildResponse(const std::string& path, const TervanStatusSnapshot* snapshot)
{
    if (path != "/metrics" && path != "/status" && path != "/")
        return Respond("404 Not Found", "text/plain; charset=utf-8", "Not found\n");
    if (!snapshot)
        return Respond("503 Service Unavailable", "text/plain; charset=utf-8", "No status yet\n");
    if (path == "/metrics")
        return Respond("200 OK", MetricsContentType, RenderMetricsText(*snapshot));
    if (path == "/status")
        return Respond("200 OK", JsonContentType, RenderStatusJson(*snapshot));
    return Respond("200 OK", PageContentType, RenderStatusPage(*snapshot));
}

int TervanStatusServer::Run(int)
{
    while (!m_stopping.load()) {
        bool busy = AcceptClients();
        for (std::size_t i = 0; i < m_clients.size();) {
            if (ServeClient(m_clients[i], busy)) {
                ++i;
                continue;
            }
            A_DELETE(m_clients[i].socket);
            m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!busy)
            aSleepMilliseconds(IdlePollMilliseconds);
    }
    return 0;
}

bool TervanStatusServer::AcceptClients()
{
    bool accepted = false;
    while (aSocketTCP* socket = m_listening->Accept(PolledMode)) {
        accepted = true;
        if (m_clients.size() >= MaxClients) {
            socket->Close();
            A_DELETE(socket);
            continue;
        }
        Client client;
        client.socket = socket;
        client.deadline = aMonotonicMilliseconds() + RequestTimeLimitMilliseconds;
        m_clients.push_back(std::move(client));
    }
    m_listening->TakeLastError(); // nobody else waiting (10035) is the normal end
    return accepted;
}

bool TervanStatusServer::ServeClient(Client& client, bool& busy)
{
    if (aMonotonicMilliseconds() > client.deadline)
        return false;
    return client.response.empty() ? ReadRequest(client, busy) : SendResponse(client, busy);
}

bool TervanStatusServer::ReadRequest(Client& client, bool& busy)
{
    char buffer[ReceiveChunk];
    buffer[0] = '\0';
    int received = client.socket->Receive(buffer, ReceiveChunk, 0);
    if (received <= 0)
        return false; // closed or failed
    // One zero byte is how the socket reports that nothing arrived; a head never holds one anyway.
    if (received == 1 && buffer[0] == '\0')
        return true;
    busy = true;
    TervanHttpRequest::State state = client.request.Add(buffer, static_cast<std::size_t>(received));
    if (state == TervanHttpRequest::State::Malformed)
        return false;
    if (state == TervanHttpRequest::State::Incomplete)
        return true;
    const std::string& path = client.request.GetPath();
    TervanStatusExchange::Snapshot snapshot;
    if (path == "/metrics" || path == "/status" || path == "/")
        snapshot = m_exchange.Fetch(SnapshotWaitMilliseconds);
    client.response = BuildResponse(path, snapshot.get());
    client.deadline = aMonotonicMilliseconds() + RequestTimeLimitMilliseconds;
    return SendResponse(client, busy);
}

bool TervanStatusServer::SendResponse(Client& client, bool& busy)
{
    const std::size_t left = client.response.size() - client.sent;
    int taken = client.socket->SendNow(client.response.data() + client.sent, static_cast<int>(left));
    if (taken < 0)
        return false;
    if (taken > 0)
        busy = true;
    client.sent += static_cast<std::size_t>(taken);
    return client.sent < client.response.size();
}

void TervanStatusServer::CloseClients()
{
    for (Client& client : m_clients)
        A_DELETE(client.socket);
    m_clients.clear();
}
