// tervanconnection.cpp - the relay pass of one game-server connection and its link to the chat server.
#include "tervanconnection.h"

#include <algorithm>
#include <cstring>

#include "adatetime.h"
#include "amemory.h"
#include "tervanframemanager.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervansettings.h"
#include "tervanzerobytes.h"

namespace {

// Socket mode flag: accept and receive never block.
const int PolledMode = 2;
// Receive waits this long for data, in microseconds.
const long ReceivePoll = 1;

// Receive errors that mean the peer is gone (Windows Sockets numbers).
bool IsLinkFailure(int code)
{
    switch (code) {
    case 10045: // WSAEOPNOTSUPP
    case 10052: // WSAENETRESET
    case 10053: // WSAECONNABORTED
    case 10054: // WSAECONNRESET
    case 10060: // WSAETIMEDOUT
    case 10065: // WSAEHOSTUNREACH
        return true;
    default:
        return false;
    }
}

float FrameTime()
{
    return g_frameManager ? g_frameManager->GetFrameTime() : 0.0f;
}

} // namespace

const char* TervanConnection::Text(const aString& text)
{
    const char* buffer = text.GetBuffer();
    return buffer ? buffer : "";
}

TervanConnection::TervanConnection(aSocketTCP* gameServerSocket, unsigned short port)
    : m_connectReport(ReportNone)
    , m_gameServerSocket(gameServerSocket)
    , m_chatServerSocket(nullptr)
    , m_port(port)
    , m_clientVersion{0, 0}
    , m_reconnectCountdown(NeverLinked)
    , m_watchdog(WatchdogTime)
    // The first TIME line leaves one full interval after the first link is opened.
    , m_keepAliveCountdown(KeepAliveInterval)
    , m_startgWaitCountdown(0.0f)
    , m_startgWait(false)
    , m_gameStarted(false)
    , m_connectPort(0)
    , m_workerStarted(false)
{
    std::memset(m_receiveBuffer, 0, sizeof(m_receiveBuffer));
}

TervanConnection::~TervanConnection()
{
    TervanConnection::Shutdown();
}

// Waits for a running connect before the sockets go: the worker uses the chat-server socket and this
// object until it has reported. Worst case this blocks for the system's connect time-out.
void TervanConnection::Shutdown()
{
    // A connect that hangs (a chat server that drops the attempt) would hold the frame loop until
    // the system gives up; interrupting the socket ends it at once.
    if (m_workerStarted && IsRunning() && m_chatServerSocket)
        m_chatServerSocket->Interrupt();
    WaitForWorker();
    A_DELETE(m_gameServerSocket);
    m_gameServerSocket = nullptr;
    DropChatServerSocket();
}

TervanConnection* TervanConnection::AsConnection()
{
    return this;
}

void TervanConnection::Frame()
{
    FlushQueues();
    ServeGameServer();
    CountDownStartgWait();
    ActOnConnectReport();
    if (!ServeChatServer())
        return;
    CountDownReconnect();
}

// ---- worker thread ----

int TervanConnection::Run(int)
{
    if (!m_chatServerSocket)
        return 0;
    aSocketAddress address(m_connectHost, m_connectPort);
    return m_chatServerSocket->Connect(address) ? ReportConnected : ReportFailed;
}

void TervanConnection::OnFinished(int result)
{
    m_connectReport.store(result);
}

void TervanConnection::WaitForWorker()
{
    if (m_workerStarted) {
        Wait();
        m_workerStarted = false;
    }
}

// ---- link management ----

void TervanConnection::StartConnectAttempt()
{
    WaitForWorker(); // the previous attempt has long ended; this only reclaims its thread

    // The worker reads only this private copy, never the settings, which a reload may replace meanwhile.
    ChooseChatServer();
    // Each attempt starts without a report: one left from an attempt whose link was dropped before it
    // was acted on must not be taken for this attempt's result, and "logged in" must mean this link.
    m_connectReport.store(ReportNone);
    m_chatServerSocket = A_NEW aSocketTCP(PolledMode);

    Start(0);
    if (StartFailed()) {
        // No thread, so no report would ever come: take the failed-connect path instead.
        m_connectReport.store(ReportFailed);
        return;
    }
    m_workerStarted = true;
    Go();
}

// Position 0 of the ring is ServerIP on the game server's port; the backup servers follow. Without
// backups every attempt goes to ServerIP, as the only member of the ring.
void TervanConnection::ChooseChatServer()
{
    const aStringArray& backups = g_settings->BackupServers;
    m_ringPosition %= backups.GetCount() + 1;
    m_connectPort = m_port;
    if (m_ringPosition == 0) {
        m_connectHost = aString(Text(g_settings->ServerIP));
    } else {
        aString entry = backups.Get(m_ringPosition - 1);
        int colon = entry.Find(aString(":"), true);
        m_connectHost = colon >= 0 ? entry.Left(static_cast<unsigned>(colon)) : entry;
        int port = colon >= 0 ? entry.Mid(static_cast<unsigned>(colon) + 1).ToInt() : 0;
        if (port >= 1 && port <= 65535)
            m_connectPort = static_cast<unsigned short>(port);
    }
    if (backups.GetCount() > 0)
        LogMessage("[%s] Trying chat server %s:%u", Text(m_nick), Text(m_connectHost),
                   static_cast<unsigned>(m_connectPort));
}

void TervanConnection::DropChatServerSocket()
{
    WaitForWorker(); // a connected or failed attempt is past its blocking call; this is at most brief
    A_DELETE(m_chatServerSocket);
    m_chatServerSocket = nullptr;
    m_toChatServer.Clear(); // what the dropped link did not take is gone with it
    m_chatServerPartial.text.Clear(); // the rest of a line from a dropped link is discarded
    m_chatServerPartial.age = 0.0f;
    m_chatServerPartial.skipping = false;
}

bool TervanConnection::HasLoginValues() const
{
    return !m_nick.IsEmpty() && !m_apgar.IsEmpty() && !m_serial.IsEmpty();
}

bool TervanConnection::IsDuplicateNick() const
{
    for (unsigned i = 0; i < g_registry.GetCount(); ++i) {
        TervanBase* object = g_registry.Get(i);
        if (object->IsDead() || object == static_cast<const TervanBase*>(this))
            continue;
        TervanConnection* other = object->AsConnection();
        if (other && other->GetNick() == m_nick)
            return true;
    }
    return false;
}

void TervanConnection::OpenFirstLink()
{
    if (g_settings->BlockDuplicate && IsDuplicateNick()) {
        LogMessage("WARNING: Duplicate instance of \"%s\" detected.", Text(m_nick));
        return;
    }
    StartConnectAttempt();
}

aString TervanConnection::BuildLoginBlock()
{
    // Without a ChatHostName the USER line names the chat server as this link reached it.
    const aString& chatHostName = g_settings->ChatHostName.IsEmpty() ? m_connectHost : g_settings->ChatHostName;
    aString block = aString::Format("CVERS %d %d\n"
                                    "PASS %s\n"
                                    "NICK %s\n"
                                    "apgar %s 0\n"
                                    "SERIAL %s\n"
                                    "USER UserName HostName %s :RealName\n"
                                    "verchk 32512 720916\n"
                                    "SETOPT 17,33\n",
                                    m_clientVersion[0], m_clientVersion[1], Text(g_settings->ServerPassword),
                                    Text(m_nick), Text(m_apgar), Text(m_serial), Text(chatHostName));
    for (unsigned i = 0; i < m_replayList.GetCount(); ++i) {
        block += m_replayList.Get(i);
        block += aString("\n");
    }
    // After a re-join the chat server knows the channel but not its topic, which lists the game.
    if (m_replayList.GetCount() > 0 && !m_lastTopic.IsEmpty()) {
        block += m_lastTopic;
        block += aString("\n");
    }
    return block;
}

void TervanConnection::SendFakeStartg()
{
    long long now = aDateTime::Now().GetTime();
    long lowBits = static_cast<int>(static_cast<unsigned>(now)); // low 32 bits as a signed number
    // Without a USERIP answer the players still need an address: the game server's as Tervan sees it.
    aString address = m_gameIP;
    if (address.IsEmpty() && m_gameServerSocket)
        address = m_gameServerSocket->GetIP();
    aString line = aString::Format(":%s!u@h STARTG u :%s %s :1 %ld\n", Text(m_nick), Text(m_nick), Text(address),
                                   lowBits);
    QueueForGameServer(line);
}

// ---- reading and relaying ----

int TervanConnection::ReadBatch(aSocketTCP* socket, aString& batch)
{
    batch = aString();
    const int readSize = ReceiveBufferSize - 1; // the last byte stays zero behind the data
    std::memset(m_receiveBuffer, 0, sizeof(m_receiveBuffer));
    int result = socket->Receive(m_receiveBuffer, readSize, ReceivePoll);
    if (result <= 0)
        return result;
    unsigned total = 0;
    // One zero byte is how the socket reports that nothing arrived within the poll.
    while (result > 0 && !(result == 1 && m_receiveBuffer[0] == '\0')) {
        total += static_cast<unsigned>(result);
        unsigned length = RemoveZeroBytes(m_receiveBuffer, static_cast<unsigned>(result));
        batch += aString(m_receiveBuffer, length);
        if (total >= MaxBatchBytes)
            break; // the rest is read in the next pass
        // The last read of a batch takes only what is left of it, so a batch never passes the cap.
        const int wanted = std::min(readSize, static_cast<int>(MaxBatchBytes - total));
        std::memset(m_receiveBuffer, 0, sizeof(m_receiveBuffer));
        result = socket->Receive(m_receiveBuffer, wanted, ReceivePoll);
    }
    return 1;
}

// A line may arrive in two TCP segments. The text after the last line feed waits for the rest of its
// line instead of being relayed as a broken line. Waiting text that outgrows the line limit is dropped
// up to its line feed: relaying it in pieces would hand the peer fragments as if they were lines.
aString TervanConnection::TakeCompleteLines(PartialLine& partial, const aString& batch, Direction direction)
{
    aString text = partial.text + batch;
    partial.text.Clear();
    partial.age = 0.0f;

    if (partial.skipping) {
        int feed = text.Find(aString("\n"));
        if (feed < 0)
            return aString();
        text = text.Mid(static_cast<unsigned>(feed) + 1);
        partial.skipping = false;
    }

    int lastFeed = text.Find(aString("\n"), true);
    unsigned completeLength = lastFeed < 0 ? 0 : static_cast<unsigned>(lastFeed) + 1;
    if (text.GetLength() - completeLength > PartialLineLimit) {
        LogDroppedLine(direction);
        partial.skipping = true;
    } else if (completeLength < text.GetLength()) {
        partial.text = text.Mid(completeLength);
    }
    if (completeLength == 0)
        return aString();
    text.SetLength(completeLength);
    return text;
}

void TervanConnection::LogDroppedLine(Direction direction)
{
    LogMessage("Error: [%s] Dropped a line of more than %u bytes from %s.", Text(m_nick), PartialLineLimit,
               direction == Direction::ToChatServer ? "FDS" : "WOL");
}

// When the socket stayed silent long enough, the waiting text is handled as a whole line.
aString TervanConnection::TakeStalePartial(PartialLine& partial)
{
    if (partial.text.IsEmpty())
        return aString();
    partial.age += FrameTime();
    if (partial.age <= PartialLineWait)
        return aString();
    aString text = partial.text;
    partial.text.Clear();
    partial.age = 0.0f;
    return text;
}

// Splits text into lines at each line feed (empty lines are skipped), passes each line through the
// direction's filter and joins the kept ones, each with a line feed. One walk over the text: a batch
// of many short lines costs no more than one long line.
aString TervanConnection::RelayLines(const aString& text, Direction direction)
{
    aString output;
    const char* bytes = text.GetBuffer();
    const unsigned length = text.GetLength();
    unsigned start = 0;
    while (start < length) {
        const void* feed = std::memchr(bytes + start, '\n', length - start);
        unsigned end = feed ? static_cast<unsigned>(static_cast<const char*>(feed) - bytes) : length;
        unsigned lineLength = end - start;
        if (lineLength > PartialLineLimit) {
            LogDroppedLine(direction);
        } else if (lineLength > 0) {
            aString line(bytes + start, lineLength);
            bool keep = direction == Direction::ToChatServer ? HandleGameServerLine(line) : HandleChatServerLine(line);
            if (keep) {
                output += line;
                output += aString("\n");
            }
        }
        start = end + 1;
    }
    return output;
}

// Lines go to the chat server only after this link's login block: the worker's connect may complete
// at any moment of a pass, and lines sent in between would reach the chat server before the login.
void TervanConnection::SendToChatServer(const aString& output)
{
    QueueForChatServer(output);
}

void TervanConnection::QueueForChatServer(const aString& text)
{
    if (!m_chatServerSocket || !m_chatServerSocket->IsConnected() || m_connectReport.load() != ReportLoggedIn)
        return;
    m_toChatServer.Push(text);
    m_toChatServer.Flush(m_chatServerSocket);
}

void TervanConnection::QueueForGameServer(const aString& text)
{
    if (!m_gameServerSocket)
        return;
    m_toGameServer.Push(text);
    m_toGameServer.Flush(m_gameServerSocket);
}

// Hands on what the peers could not take in earlier passes. A failed send drops its queue; the next
// read of that socket tells what happened to it.
void TervanConnection::FlushQueues()
{
    m_toGameServer.Flush(m_gameServerSocket);
    if (m_chatServerSocket)
        m_toChatServer.Flush(m_chatServerSocket);
}

// Relays lines of the game server and opens the first link once the login values are known.
void TervanConnection::RelayGameServerText(const aString& text)
{
    aString output = RelayLines(text, Direction::ToChatServer);
    if (!m_chatServerSocket && m_reconnectCountdown == NeverLinked && HasLoginValues())
        OpenFirstLink();
    SendToChatServer(output); // until the link is up and logged in, the lines are dropped
}

void TervanConnection::DepartGameServer(bool sendQuit)
{
    // No more data will come: a waiting partial line still goes out before the departure.
    aString rest = m_gameServerPartial.skipping ? aString() : m_gameServerPartial.text;
    m_gameServerPartial.text.Clear();
    SendToChatServer(RelayLines(rest, Direction::ToChatServer));

    if (m_nick.IsEmpty())
        LogMessage("Connection from %s:%d closed. Disconnecting WOL...", Text(m_gameServerSocket->GetName()),
                   static_cast<int>(m_gameServerSocket->GetPort()));
    else
        LogMessage("[%s] FDS disconnected. Disconnecting WOL...", Text(m_nick));
    if (sendQuit)
        QueueForChatServer(aString("QUIT\n"));
    Kill();
}

// ---- the steps of a pass ----

void TervanConnection::ServeGameServer()
{
    // While the chat server has not taken what came before, the game server waits: its lines stay
    // in its own socket, and the system's flow control slows it down.
    if (m_toChatServer.IsFull())
        return;
    aString batch;
    int result = ReadBatch(m_gameServerSocket, batch);
    if (result < 0) {
        int code = m_gameServerSocket->TakeLastError();
        if (IsLinkFailure(code)) {
            DepartGameServer(true);
            return;
        }
        batch = aString(); // any other error: nothing arrived; the socket is read again next pass
    } else if (result == 0) {
        DepartGameServer(false);
        return;
    }
    if (batch.IsEmpty()) {
        aString stale = TakeStalePartial(m_gameServerPartial);
        if (!stale.IsEmpty())
            RelayGameServerText(stale);
        return;
    }
    RelayGameServerText(TakeCompleteLines(m_gameServerPartial, batch, Direction::ToChatServer));
}

void TervanConnection::CountDownStartgWait()
{
    if (!m_startgWait)
        return;
    m_startgWaitCountdown -= FrameTime();
    if (m_startgWaitCountdown < 0.0f) {
        LogMessage("[%s] Timeout for waiting STARTG event from WOL. Sending fake event...", Text(m_nick));
        SendFakeStartg();
        m_startgWait = false;
    }
}

void TervanConnection::ActOnConnectReport()
{
    if (!m_chatServerSocket)
        return;
    int report = m_connectReport.load();
    if (report == ReportFailed) {
        LogMessage("[%s] Unable to connect to WOL; Error: %d; Reconnecting in %.0f second(s)...", Text(m_nick),
                   m_chatServerSocket->TakeLastError(), static_cast<double>(ReconnectDelay));
        DropChatServerSocket();
        m_connectReport.store(ReportNone);
        m_watchdog = WatchdogOff;
        m_reconnectCountdown = ReconnectDelay;
    } else if (report == ReportConnected) {
        m_connectReport.store(ReportLoggedIn);
        aString block = BuildLoginBlock();
        m_replayList.Clear();
        QueueForChatServer(block);
        m_watchdog = WatchdogTime;
        LogMessage("[%s] WOL connection established.", Text(m_nick));
    }
}

bool TervanConnection::ServeChatServer()
{
    if (!m_chatServerSocket)
        return true;

    m_keepAliveCountdown -= FrameTime();
    if (m_keepAliveCountdown < 0.0f) {
        QueueForChatServer(aString("TIME\n")); // nothing goes out before the login block
        m_keepAliveCountdown = KeepAliveInterval;
    }

    m_watchdog -= FrameTime();
    if (m_watchdog < 0.0f && m_chatServerSocket->IsConnected()) {
        if (IsDead())
            return false;
        LogMessage("[%s] No response from WOL from the last %.0f second(s). Closing connection and reconnecting "
                   "in %.0f second(s).",
                   Text(m_nick), static_cast<double>(WatchdogTime), static_cast<double>(ReconnectDelay));
        DropChatServerSocket();
        m_reconnectCountdown = ReconnectDelay;
        return false;
    }

    if (!m_chatServerSocket->IsConnected())
        return false; // still connecting: the link is read only once it is up
    if (m_toGameServer.IsFull())
        return true; // the game server has not taken what came before; the chat server waits

    aString batch;
    int result = ReadBatch(m_chatServerSocket, batch);
    if (result < 0) {
        int code = m_chatServerSocket->TakeLastError();
        if (IsLinkFailure(code)) {
            LogMessage("[%s] WOL disconnected; Error: %d; Reconnecting in %.0f second(s)", Text(m_nick), code,
                       static_cast<double>(ReconnectDelay));
            DropChatServerSocket();
            m_watchdog = WatchdogOff;
        }
        DropChatServerSocket();
        m_reconnectCountdown = ReconnectDelay;
        return true;
    }
    if (result == 0) {
        LogMessage("[%s] WOL disconnected. Reconnecting in %.0f second(s)...", Text(m_nick),
                   static_cast<double>(ReconnectDelay));
        DropChatServerSocket();
        m_reconnectCountdown = ReconnectDelay;
        m_watchdog = WatchdogOff;
        return true;
    }

    aString text;
    if (batch.IsEmpty()) {
        text = TakeStalePartial(m_chatServerPartial);
    } else {
        m_watchdog = WatchdogTime;
        text = TakeCompleteLines(m_chatServerPartial, batch, Direction::ToGameServer);
    }
    QueueForGameServer(RelayLines(text, Direction::ToGameServer));
    return true;
}

void TervanConnection::CountDownReconnect()
{
    if (m_chatServerSocket || m_reconnectCountdown <= NeverLinked)
        return;
    if (m_reconnectCountdown >= 0.0f)
        m_reconnectCountdown -= FrameTime();
    if (m_reconnectCountdown < 0.0f && HasLoginValues()) {
        LogMessage("[%s] Attempting to reconnect to WOL...", Text(m_nick));
        m_replayList.Add(aString::Format("JOINGAME #%s 2 128 12 3 1 0 0", Text(m_nick)));
        ++m_ringPosition; // the last attempt failed or its link dropped: the next server's turn
        StartConnectAttempt();
    }
}
