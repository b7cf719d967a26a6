// tervanlistener.cpp - the server-list query, the listening ports and the accept step of each pass.
#include "tervanlistener.h"

#include <cstring>

#include "amemory.h"
#include "aplatform.h"
#include "athread.h"
#include "atoken.h"
#include "tervanconnection.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervansettings.h"
#include "tervanzerobytes.h"

namespace {

const char ServerListRequest[] =
    "verchk 32512 65556\n"
    "lobcount 3072\n"
    "whereto NoUser ZeroPw 3072 65573 0000000000000000000000\n"
    "QUIT\n";

const char UnresolvedAddress[] = "255.255.255.255";
const char ServerListEnd[] = ": 607";
const int ChatServerCode = 605;

// Listening sockets and game-server sockets never block the frame loop.
const int PolledMode = 2;

const int ReceiveBufferSize = 1500;
// One receive waits at most this long; longer waits are several receives.
const long long LongestSingleWaitMicroseconds = 999999;
// How often the connect wait looks at its worker.
const unsigned ConnectPollMilliseconds = 5;

// Runs the blocking connect on a worker so that the main thread can stop waiting for it.
class ConnectWorker : public aThread {
public:
    ConnectWorker(aSocketTCP& socket, const aSocketAddress& address)
        : m_socket(socket)
        , m_address(address)
    {
    }

    int Run(int) override { return m_socket.Connect(m_address) ? 1 : 0; }

private:
    aSocketTCP& m_socket;
    const aSocketAddress& m_address;
};

// Connects within the time limit; a connect still running then is interrupted and fails as timed
// out (10060). Without a worker thread the connect blocks as long as the system lets it.
bool ConnectWithin(aSocketTCP& socket, const aSocketAddress& address, long long limitMilliseconds, int& error)
{
    ConnectWorker worker(socket, address);
    worker.Start(0);
    if (worker.StartFailed()) {
        bool connected = socket.Connect(address);
        error = connected ? aSocketErrorNone : socket.TakeLastError();
        return connected;
    }
    worker.Go();
    const long long deadline = aMonotonicMilliseconds() + limitMilliseconds;
    while (worker.IsRunning() && aMonotonicMilliseconds() < deadline)
        aSleepMilliseconds(ConnectPollMilliseconds);
    bool timedOut = worker.IsRunning();
    if (timedOut)
        socket.Interrupt();
    bool connected = worker.Wait() == 1 && !timedOut;
    error = socket.TakeLastError();
    if (timedOut)
        error = aSocketTimedOut;
    return connected;
}

} // namespace

TervanListener::TervanListener()
{
    FetchServerList();
}

TervanListener::~TervanListener()
{
    // Normally Shutdown has emptied the list already; this only matters for a listener that never got it.
    Shutdown();
}

void TervanListener::Shutdown()
{
    for (unsigned i = 0; i < m_sockets.GetCount(); ++i)
        A_DELETE(m_sockets.Get(i));
    m_sockets.Clear();
}

void TervanListener::FetchServerList()
{
    const aString& host = g_settings->ServerListHost;
    aSocketAddress serverList(host, static_cast<unsigned short>(g_settings->ServerListPort));
    if (serverList.GetIP() == UnresolvedAddress) {
        LogMessage("Error: Unable to resolve %s", host.GetBuffer());
        return;
    }

    // Polled, so that each receive of the reply waits only as long as the time limit leaves.
    aSocketTCP wolList(PolledMode);
    int error = aSocketErrorNone;
    if (!ConnectWithin(wolList, serverList, ConnectTimeLimitMilliseconds, error)) {
        LogMessage("Unable to connect to %s; Error: %d", host.GetBuffer(), error);
        return;
    }
    wolList.Send(ServerListRequest, static_cast<int>(sizeof(ServerListRequest) - 1));

    aString msg = ReceiveServerList(wolList);
    OpenListeningPorts(msg);
    LogMessage("Ready to accept FDS connections.");
}

// Collects the reply until a received block holds the end marker, MaxReplyReceives receives have been
// made or the time limit has passed. The end marker counts only when one block holds it whole.
aString TervanListener::ReceiveServerList(aSocketTCP& wolList)
{
    aString msg;
    char buf[ReceiveBufferSize];
    const long long deadline = aMonotonicMilliseconds() + ReplyTimeLimitMilliseconds;
    for (int receives = 0; receives < MaxReplyReceives; ++receives) {
        long long waitMicroseconds = (deadline - aMonotonicMilliseconds()) * 1000;
        if (waitMicroseconds <= 0)
            break;
        if (waitMicroseconds > LongestSingleWaitMicroseconds)
            waitMicroseconds = LongestSingleWaitMicroseconds;

        buf[0] = 0;
        int received = wolList.Receive(buf, ReceiveBufferSize - 1, static_cast<long>(waitMicroseconds));
        // One zero byte is how the socket reports that nothing arrived within the wait.
        if (received > 0 && !(received == 1 && buf[0] == 0)) {
            aString block(buf, RemoveZeroBytes(buf, static_cast<unsigned>(received)));
            msg += block;
            if (block.Contains(aString(ServerListEnd), false)) {
                LogMessage("WOL servers list received.");
                break;
            }
        }
        aSleepMilliseconds(1);
    }
    return msg;
}

void TervanListener::OpenListeningPorts(const aString& msg)
{
    aToken lines(msg);
    int lineCount = lines.GetTokenCount('\n');
    for (int j = 1; j <= lineCount; ++j) {
        aToken line = lines.GetToken(j, '\n');
        if (IsChatServerLine(line))
            OpenListeningPort(line.GetToken(5, ' ').ToInt());
    }
}

// A chat server's line: code 605, and a sixth word that holds "," or ":".
bool TervanListener::IsChatServerLine(const aToken& line)
{
    if (line.GetToken(2, ' ').ToInt() != ChatServerCode)
        return false;
    aString sixth = line.GetToken(6, ' ').GetText();
    return sixth.Contains(aString(","), false) || sixth.Contains(aString(":"), false);
}

void TervanListener::OpenListeningPort(int port)
{
    // A number outside the port range would wrap around to some unrelated port.
    if (port < 0 || port > 65535) {
        LogMessage("Error: Unable to bind to port %d; Error: %d", port, static_cast<int>(aSocketInvalidArgument));
        return;
    }
    aSocketTCP* socket = A_NEW aSocketTCP(PolledMode);
    aSocketAddress listenData;
    listenData.Resolve(g_settings->ListenIP);
    listenData.SetPort(static_cast<unsigned short>(port));
    if (socket->Listen(listenData)) {
        m_sockets.Add(socket);
        return;
    }
    int error = socket->TakeLastError();
    LogMessage("Error: Unable to bind to port %d; Error: %d", port, error);
    A_DELETE(socket);
}

void TervanListener::Frame()
{
    for (unsigned i = 0; i < m_sockets.GetCount(); ++i)
        AcceptGameServer(m_sockets.Get(i));
}

void TervanListener::AcceptGameServer(aSocketTCP* listening)
{
    aSocketTCP* accepted = listening->Accept(PolledMode);
    if (!accepted) {
        int error = listening->TakeLastError();
        if (error == aSocketTooManyOpen)
            ShedAtDescriptorLimit(listening, error);
        return; // nothing waiting, or another failed accept: try again next pass
    }
    m_acceptFailing = false;

    unsigned short port = listening->GetPort();
    if (IsAllowedAddress(accepted->GetName())) {
        LogMessage("Incoming connection on port %d from %s:%u", static_cast<int>(port),
                   accepted->GetIP().GetBuffer(), static_cast<unsigned>(accepted->GetPort()));
        // The connection registers itself and owns the socket from here on.
        A_NEW TervanConnection(accepted, port);
        return;
    }
    LogMessage("Unauthorized connection on port %hu from %s:%hu", port, accepted->GetIP().GetBuffer(),
               accepted->GetPort());
    accepted->Close();
    A_DELETE(accepted);
}

// A game server left waiting would be reported ready again and again, and would wait for nothing:
// it is taken off the backlog and closed, and the operator hears of it once.
void TervanListener::ShedAtDescriptorLimit(aSocketTCP* listening, int error)
{
    if (!m_acceptFailing)
        LogMessage("Error: Unable to accept on port %d; Error: %d", static_cast<int>(listening->GetPort()), error);
    m_acceptFailing = true;
    listening->ShedWaiting();
    listening->TakeLastError();
}

// The first pattern of the allowed list that the dotted address matches (ignoring case) admits it.
bool TervanListener::IsAllowedAddress(const aString& address)
{
    const aStringArray& patterns = g_settings->AllowFdsIP;
    for (unsigned i = 0; i < patterns.GetCount(); ++i) {
        if (address.Match(patterns.Get(i), false))
            return true;
    }
    return false;
}
