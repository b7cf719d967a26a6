// tervanstatusserver.cpp - the status server's thread: accepts, reads request heads, sends responses, lingers.
#include "tervanstatusserver.h"

#include <algorithm>
#include <cctype>

#include "amemory.h"
#include "aplatform.h"
#include "tervanstatusformats.h"

namespace {

// Serves HTTP on one thread that sleeps in the poller, accepts connections and moves each client a
// step at a time through reading, sending and lingering. A step that returns false ends the
// client, and the loop drops it. A finished request is checked and then answered from a snapshot
// fetched through the exchange, with the rendered answers kept for as long as that snapshot is the
// newest. Open and Close belong to another thread: they touch the client list and the listening
// socket only while the server thread is not running, and reach a running one through the stop
// flag, the exchange and the poller's wake-up.
const int PolledMode = aSocketBase::ModePolled;
const int ReceiveChunk = 2048;
const char* const TextType = "text/plain; charset=utf-8";

// extraHeader: empty, or one more header line with its CR LF.
std::string Respond(const char* status, const char* contentType, const std::string& body,
                    const char* extraHeader = "")
{
    // Each response announces the end of its connection, which is why a client never goes back
    // from Sending to Reading. The length counts the body's bytes, not its characters.
    return std::string("HTTP/1.1 ") + status + "\r\n" + extraHeader + "Content-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

// BuildResponse gives the HTML page to whatever known path it has no branch for, so a path added
// here needs a branch there too.
bool IsKnownPath(const std::string& path)
{
    return path == "/metrics" || path == "/status" || path == "/";
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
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
    // The thread must have ended before the members it uses are destroyed. The exchange is used
    // here as well, so it has to outlive the server.
    Close();
}

bool TervanStatusServer::Open(const aString& ip, unsigned short port, int& error)
{
    // Ends an earlier run, so Open can be called again with another address.
    Close();
    if (!m_poller.IsValid()) {
        error = aSocketNoBuffers;
        return false;
    }
    aSocketAddress address;
    address.Resolve(ip); // dotted text only (the settings refuse anything else): no look-up
    address.SetPort(port);
    m_listening = A_NEW aSocketTCP(PolledMode);
    if (!m_listening->Listen(address) ||
        !m_poller.Watch(m_listening->GetHandle(), m_listening, true, false, error)) {
        // Watch reports its failure through error, Listen on the socket. The socket's own error
        // wins if there is one, and it must be taken before Close deletes the socket.
        int listenError = m_listening->TakeLastError();
        if (listenError != aSocketErrorNone)
            error = listenError;
        Close();
        return false;
    }
    m_ip = ip.GetBuffer() ? std::string(ip.GetBuffer(), ip.GetLength()) : std::string(); // a deep copy for the thread
    m_port = port;
    // The Close above has set the stop flag and interrupted the exchange. Both are undone before
    // the thread starts, or Run would return at its first test; the address and port are also set
    // by then, as the thread reads them without a lock.
    m_stopping.store(false);
    m_exchange.Resume();
    Start(0);
    if (StartFailed()) {
        // No socket error stands behind this failure, so the caller must not be left with an older
        // value.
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
    // The flag comes first, so that the thread finds it set when it is woken. It can be waiting in
    // the exchange or in the poller, so both are roused.
    m_stopping.store(true);
    m_exchange.Interrupt();
    m_poller.Wake();
    if (m_started) {
        // From here on the thread is gone, and the clients and the listening socket can be taken
        // down without a lock.
        Wait();
        m_started = false;
    }
    CloseClients();
    if (m_listening)
        m_poller.Forget(m_listening->GetHandle());
    A_DELETE(m_listening);
    m_listening = nullptr;
}

// With port 8080, "LOCALHOST:8080" matches and "localhost" does not; with port 80 both forms
// match.
bool TervanStatusServer::IsOwnHost(const std::string& host, const std::string& ownIP, unsigned short port)
{
    const std::string name = Lower(host);
    const std::string portText = std::to_string(port);
    for (const std::string& allowed : {ownIP, std::string("localhost"), std::string("127.0.0.1")}) {
        if (name == allowed + ":" + portText || (port == 80 && name == allowed))
            return true;
    }
    return false;
}

std::string TervanStatusServer::BuildResponse(const std::string& path, const TervanStatusSnapshot* snapshot)
{
    // The path is judged before the snapshot: an unknown path gets 404 even with a null snapshot,
    // and Answer relies on that.
    if (!IsKnownPath(path))
        return Respond("404 Not Found", TextType, "Not found\n");
    if (!snapshot)
        return Respond("503 Service Unavailable", TextType, "No status yet\n");
    if (path == "/metrics")
        return Respond("200 OK", MetricsContentType, RenderMetricsText(*snapshot));
    if (path == "/status")
        return Respond("200 OK", JsonContentType, RenderStatusJson(*snapshot));
    return Respond("200 OK", PageContentType, RenderStatusPage(*snapshot));
}

std::shared_ptr<const std::string> TervanStatusServer::Answer(const TervanHttpRequest& request)
{
    auto answer = [](std::string text) { return std::make_shared<const std::string>(std::move(text)); };
    switch (request.GetState()) {
    case TervanHttpRequest::State::TooLarge:
        return answer(Respond("431 Request Header Fields Too Large", TextType, "Request head too large\n"));
    case TervanHttpRequest::State::UriTooLong:
        return answer(Respond("414 URI Too Long", TextType, "Request line too long\n"));
    case TervanHttpRequest::State::NotGet:
        return answer(Respond("405 Method Not Allowed", TextType, "Only GET is served\n", "Allow: GET\r\n"));
    case TervanHttpRequest::State::Get:
        break;
    case TervanHttpRequest::State::BadRequest:
    // ReadRequest calls Answer only once the request is no longer Incomplete.
    case TervanHttpRequest::State::Incomplete:
        return answer(Respond("400 Bad Request", TextType, "Bad request\n"));
    }
    if (!IsOwnHost(request.GetHost(), m_ip, m_port))
        return answer(Respond("421 Misdirected Request", TextType, "Unknown host name\n"));
    // An unknown path needs no figures, so it is answered without waiting for a snapshot.
    if (!IsKnownPath(request.GetPath()))
        return answer(BuildResponse(request.GetPath(), nullptr));
    // This wait happens on the server's only thread, so the other clients wait with it.
    return RenderedAnswer(request.GetPath(), m_exchange.Fetch(SnapshotWaitMilliseconds));
}

std::shared_ptr<const std::string> TervanStatusServer::RenderedAnswer(
    const std::string& path, const std::shared_ptr<const TervanStatusSnapshot>& snapshot)
{
    // Pointers are compared, not contents. Keeping the shared pointer also keeps the old
    // snapshot's address from being reused by a new one, which would look unchanged here. A null
    // snapshot is handled alike: its 503 answers are kept until a snapshot arrives.
    if (snapshot != m_renderedSnapshot) {
        m_renderedSnapshot = snapshot;
        // Clients still sending an old answer hold their own shared pointer to it.
        m_rendered.clear();
    }
    for (const auto& rendered : m_rendered) {
        if (rendered.first == path)
            return rendered.second;
    }
    auto response = std::make_shared<const std::string>(BuildResponse(path, snapshot.get()));
    m_rendered.emplace_back(path, response);
    return response;
}

int TervanStatusServer::Run(int)
{
    while (!m_stopping.load()) {
        if (m_poller.Wait(NextTimeout()) < 0)
            aSleepMilliseconds(10); // a failed wait (rare) must not spin
        if (m_stopping.load())
            break;
        AcceptClients();
        // Every client gets a step, whichever socket was ready, because deadlines are checked
        // there too. WatchClient follows since the step may have changed the phase. After a drop
        // the next client moves into the same index, so i stays.
        for (std::size_t i = 0; i < m_clients.size();) {
            if (ServeClient(*m_clients[i]) && WatchClient(*m_clients[i]))
                ++i;
            else
                DropClient(i);
        }
    }
    return 0;
}

int TervanStatusServer::NextTimeout() const
{
    if (m_clients.empty() && m_acceptPausedUntil == 0)
        return -1;
    // front() is valid here: without an accept pause, the test above has made sure that there is a
    // client.
    long long nearest = m_acceptPausedUntil != 0 ? m_acceptPausedUntil : m_clients.front()->deadline;
    for (const std::unique_ptr<Client>& client : m_clients)
        nearest = std::min(nearest, client->deadline);
    long long wait = nearest - aMonotonicMilliseconds();
    // The extra millisecond carries the wait past the deadline, as ServeClient drops a client only
    // after it. With 1500 ms left the result is 1501; an overdue deadline gives 1, and the cap
    // gives at most 60001.
    return static_cast<int>(std::max(0LL, std::min(wait, 60000LL)) + 1);
}

void TervanStatusServer::AcceptClients()
{
    ResumeAccepting();
    if (m_acceptPausedUntil != 0)
        return;
    for (unsigned accepted = 0; accepted < MaxAcceptsPerWake && !m_stopping.load(); ++accepted) {
        aSocketTCP* socket = m_listening->Accept(PolledMode);
        if (!socket)
            break;
        if (m_clients.size() >= MaxClients && !MakeRoom()) {
            A_DELETE(socket); // no place could be freed: the newcomer waits for nothing
            continue;
        }
        socket->SetSendBufferSize(ClientSendBufferBytes);
        socket->TakeLastError(); // a socket left with the system's size is served all the same
        std::unique_ptr<Client> client(new Client);
        client->socket = socket;
        client->accepted = aMonotonicMilliseconds();
        // Fixed at the accept and not extended by partial reads, so a request that trickles in is
        // still cut off on time.
        client->deadline = client->accepted + RequestTimeLimitMilliseconds;
        // The poller learns of the new client later in the same pass of Run, through WatchClient.
        m_clients.push_back(std::move(client));
    }
    const int error = m_listening->TakeLastError(); // nobody else waiting (10035) is the normal end
    if (error != aSocketErrorNone && error != aSocketWouldBlock) {
        // Out of descriptors (or another failure): whoever waits stays in the backlog; stop asking
        // for a while instead of being woken for it again at once.
        int ignored = aSocketErrorNone;
        m_poller.Watch(m_listening->GetHandle(), m_listening, false, false, ignored);
        // NextTimeout counts this moment, so the thread wakes to resume even without clients.
        m_acceptPausedUntil = aMonotonicMilliseconds() + AcceptPauseMilliseconds;
    }
}

void TervanStatusServer::ResumeAccepting()
{
    if (m_acceptPausedUntil == 0 || aMonotonicMilliseconds() < m_acceptPausedUntil)
        return;
    int ignored = aSocketErrorNone;
    // The pause ends only if the poller took the watch; otherwise another pause begins and the
    // attempt is repeated, or no new connection would be noticed again.
    if (m_poller.Watch(m_listening->GetHandle(), m_listening, true, false, ignored))
        m_acceptPausedUntil = 0;
    else
        m_acceptPausedUntil = aMonotonicMilliseconds() + AcceptPauseMilliseconds;
}

// The oldest client still sending its request gives up its place; failing that, the oldest that has
// its answer and only lingers; failing that, the oldest that does not take its answer.
bool TervanStatusServer::MakeRoom()
{
    for (Phase phase : {Phase::Reading, Phase::Lingering, Phase::Sending}) {
        std::size_t oldest = m_clients.size();
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            if (m_clients[i]->phase == phase &&
                (oldest == m_clients.size() || m_clients[i]->accepted < m_clients[oldest]->accepted))
                oldest = i;
        }
        if (oldest < m_clients.size()) {
            // This shifts the indices behind it, which is harmless only because AcceptClients runs
            // before the loop over the clients in Run.
            DropClient(oldest);
            return true;
        }
    }
    return false;
}

bool TervanStatusServer::ServeClient(Client& client)
{
    if (aMonotonicMilliseconds() > client.deadline)
        return false;
    switch (client.phase) {
    case Phase::Reading:
        return ReadRequest(client);
    case Phase::Sending:
        return SendResponse(client);
    case Phase::Lingering:
        return Linger(client);
    }
    return false;
}

bool TervanStatusServer::ReadRequest(Client& client)
{
    char buffer[ReceiveChunk];
    int received = client.socket->ReceiveNow(buffer, ReceiveChunk);
    if (received == 0)
        return false; // closed before its request was whole
    if (received < 0)
        return client.socket->TakeLastError() == aSocketWouldBlock;
    if (client.request.Add(buffer, static_cast<std::size_t>(received)) == TervanHttpRequest::State::Incomplete)
        return true;
    client.response = Answer(client.request);
    client.phase = Phase::Sending;
    // The time starts anew for the response, since waiting for the snapshot may have used up part
    // of it.
    client.deadline = aMonotonicMilliseconds() + RequestTimeLimitMilliseconds;
    return SendResponse(client);
}

bool TervanStatusServer::SendResponse(Client& client)
{
    const std::string& response = *client.response;
    const std::size_t left = response.size() - client.sent;
    int taken = client.socket->SendNow(response.data() + client.sent, static_cast<int>(left));
    if (taken < 0)
        return false;
    // A partial send continues from here: if 65536 of 100000 bytes are taken, the next call offers
    // the remaining 34464.
    client.sent += static_cast<std::size_t>(taken);
    if (client.sent < response.size())
        return true;
    client.socket->ShutDownSending();
    client.phase = Phase::Lingering;
    client.deadline = aMonotonicMilliseconds() + LingerMilliseconds;
    return Linger(client);
}

// Reads until the client closes: every byte it sent is taken, so the close is an orderly one.
bool TervanStatusServer::Linger(Client& client)
{
    char buffer[ReceiveChunk];
    // At most 16 reads of 2048 bytes, 32768 in all, are made per step, so a client that keeps
    // sending cannot hold the thread. The rest waits for the next pass, until the deadline.
    for (int reads = 0; reads < 16; ++reads) {
        int received = client.socket->ReceiveNow(buffer, ReceiveChunk);
        if (received == 0)
            return false;
        if (received < 0)
            return client.socket->TakeLastError() == aSocketWouldBlock;
    }
    return true;
}

bool TervanStatusServer::WatchClient(Client& client)
{
    const bool read = client.phase != Phase::Sending;
    const bool write = client.phase == Phase::Sending;
    if (read == client.wantsRead && write == client.wantsWrite)
        return true;
    int error = aSocketErrorNone;
    // The poller is given the client's address, which stays the same when the vector grows or
    // shrinks because each client is allocated on its own. The wanted flags change only after
    // success, so they match what the poller was last told.
    if (!m_poller.Watch(client.socket->GetHandle(), &client, read, write, error))
        return false;
    client.wantsRead = read;
    client.wantsWrite = write;
    return true;
}

void TervanStatusServer::DropClient(std::size_t index)
{
    Client& client = *m_clients[index];
    // The poller must let go first: it needs the handle of the open socket, and it was given a
    // pointer to the client erased below.
    m_poller.Forget(client.socket->GetHandle());
    A_DELETE(client.socket);
    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
}

void TervanStatusServer::CloseClients()
{
    while (!m_clients.empty())
        DropClient(m_clients.size() - 1);
}
