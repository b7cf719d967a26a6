// tervanconnection.cpp - the relay pass of one game-server connection and its link to the chat server.
#include "tervanconnection.h"

#include <algorithm>
#include <cstring>

#include "adatetime.h"
#include "amemory.h"
#include "aplatform.h"
#include "tervanconnectscheduler.h"
#include "tervanframemanager.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervansettings.h"
#include "tervanzerobytes.h"

namespace {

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
    , m_connectWorker(nullptr)
    , m_gameServerWatch(this)
    , m_chatServerWatch(this)
    , m_linkState(LinkState::None)
    , m_linkStateSince(aMonotonicMilliseconds())
    , m_linesToChatServer(0)
    , m_linesToGameServer(0)
{
    // A relay passes lines on as they come: none waits behind an unacknowledged one.
    if (m_gameServerSocket && !m_gameServerSocket->SetNoDelay())
        m_gameServerSocket->TakeLastError();
    m_gameServerWatch.Attach(m_gameServerSocket);
}

TervanConnection::~TervanConnection()
{
    TervanConnection::Shutdown();
}

// Never waits for a connect in progress: a resolver that does not answer must not freeze the relay.
void TervanConnection::Shutdown()
{
    m_gameServerWatch.Detach();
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
    const LinkStateWatch watch{*this};
    AdvanceTimers(FrameTime());
    FlushQueues();
    ServeGameServer();
    CountDownStartgWait();
    ActOnConnectReport();
    if (ServeChatServer())
        CountDownReconnect();
    UpdateInterest();
}

// The time since this connection's last pass counts against the timers that ran during it, before
// any step of this pass sets one anew: a timer set in this pass starts full.
void TervanConnection::AdvanceTimers(float elapsed)
{
    if (m_startgWait)
        m_startgWaitCountdown -= elapsed;
    if (m_chatServerSocket) {
        m_keepAliveCountdown -= elapsed;
        m_watchdog -= elapsed;
    } else if (m_reconnectCountdown > NeverLinked && m_reconnectCountdown >= 0.0f) {
        m_reconnectCountdown -= elapsed;
    }
}

float TervanConnection::GetSecondsUntilDue() const
{
    float due = NoTimer;
    auto consider = [&due](float seconds) { due = std::min(due, std::max(seconds, 0.0f)); };
    if (m_startgWait)
        consider(m_startgWaitCountdown);
    const bool readsGameServer = !m_toChatServer.IsFull() && !m_toGameServer.IsFull();
    if (readsGameServer && m_gameServerReader.HasHeldText())
        consider(m_gameServerReader.GetSecondsUntilHeldTextIsDue());
    if (m_chatServerSocket) {
        consider(m_keepAliveCountdown);
        if (m_chatServerSocket->IsConnected()) {
            consider(m_watchdog);
            if (!m_toGameServer.IsFull() && m_chatServerReader.HasHeldText())
                consider(m_chatServerReader.GetSecondsUntilHeldTextIsDue());
        }
    } else if (m_reconnectCountdown > NeverLinked && HasLoginValues()) {
        consider(m_reconnectCountdown);
    }
    return due;
}

// ---- link management ----

void TervanConnection::OnConnectFinished(int report)
{
    m_connectReport.store(report > 0 ? ReportConnected : ReportFailed);
    RequestPass(); // the login block goes out in the next pass, not at the next timer
}

TervanConnectWorker* TervanConnection::MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                                        unsigned short port)
{
    return A_NEW TervanConnectWorker(client, host, port);
}

void TervanConnection::StartConnectAttempt()
{
    TervanConnectWorker::ReapReleased();
    ChooseChatServer();
    // Each attempt starts without a report: one left from an attempt whose link was dropped before it
    // was acted on must not be taken for this attempt's result, and "logged in" must mean this link.
    m_connectReport.store(ReportNone);
    // The worker keeps its own copy of the target, so a settings reload never touches what it reads.
    m_connectWorker = MakeConnectWorker(this, m_connectHost, m_connectPort);
    m_chatServerSocket = m_connectWorker->GetSocket();
    CountMetric(g_metrics.chatConnects);
    // Starts now or waits its turn; a refused thread comes back at once as a failed connect.
    TervanConnectScheduler::Shared().Submit(m_connectWorker);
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
    m_chatServerWatch.Detach();
    TervanConnectWorker::Release(m_connectWorker); // the socket goes with its worker
    m_connectWorker = nullptr;
    m_chatServerSocket = nullptr;
    m_toChatServer.Clear(); // what the dropped link did not take is gone with it
    m_chatServerReader.Clear(); // the rest of a line from a dropped link is discarded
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

void TervanConnection::LogDroppedLine(Direction direction)
{
    CountMetric(g_metrics.droppedLines[TervanMetrics::DropOverLong]);
    LogMessage("Error: [%s] Dropped a line of more than %u bytes from %s.", Text(m_nick), PartialLineLimit,
               direction == Direction::ToChatServer ? "FDS" : "WOL");
}

void TervanConnection::FilterLine(const char* text, unsigned length, Direction direction, std::string& output)
{
    const bool needsFilter = direction == Direction::ToChatServer ? GameServerLineNeedsFilter(text, length)
                                                                  : ChatServerLineNeedsFilter(text, length);
    if (!needsFilter) {
        CountRelayedLine(direction, length + 1);
        output.append(text, length);
        output.push_back('\n');
        return;
    }
    aString line(text, length);
    bool keep = direction == Direction::ToChatServer ? HandleGameServerLine(line) : HandleChatServerLine(line);
    if (keep) {
        CountRelayedLine(direction, line.GetLength() + 1);
        output.append(line.GetBuffer() ? line.GetBuffer() : "", line.GetLength());
        output.push_back('\n');
    }
}

// One walk over the read: a batch of many short lines costs no more than one long line.
const std::string& TervanConnection::FilterLines(TervanLineReader& reader, Direction direction)
{
    static std::string output; // reused by every pass, so relaying allocates nothing once warm
    output.clear();
    const char* line = nullptr;
    unsigned length = 0;
    for (;;) {
        TervanLineReader::Next next = reader.NextLine(line, length);
        if (next == TervanLineReader::Next::End)
            break;
        if (next == TervanLineReader::Next::TooLong)
            LogDroppedLine(direction);
        else
            FilterLine(line, length, direction, output);
        // A game server's lines can make replies of their own (a made-up STARTG): once those fill its
        // queue, the rest of the read waits, so what one read costs stays bounded.
        if (direction == Direction::ToChatServer && m_toGameServer.IsFull()) {
            reader.HoldUntakenLines();
            break;
        }
    }
    return output;
}

void TervanConnection::AgeHeldText(TervanLineReader& reader, Direction direction)
{
    if (!reader.AgeHeldText(FrameTime()))
        return;
    static std::string held;
    static std::string output;
    if (!reader.TakeHeldLine(held))
        return;
    output.clear();
    FilterLine(held.data(), static_cast<unsigned>(held.size()), direction, output);
    if (direction == Direction::ToChatServer)
        RelayGameServerOutput(output);
    else
        RelayChatServerOutput(output);
}

// Lines go to the chat server only after this link's login block: the worker's connect may complete
// at any moment of a pass, and lines sent in between would reach the chat server before the login.
void TervanConnection::QueueForChatServer(const aString& text)
{
    if (!m_chatServerSocket || !m_chatServerSocket->IsConnected() || m_connectReport.load() != ReportLoggedIn)
        return;
    m_toChatServer.Send(m_chatServerSocket, text);
}

void TervanConnection::QueueForGameServer(const aString& text)
{
    if (!m_gameServerSocket)
        return;
    m_toGameServer.Send(m_gameServerSocket, text);
}

// Hands on what the peers could not take in earlier passes. A failed send drops its queue; the next
// read of that socket tells what happened to it.
void TervanConnection::FlushQueues()
{
    m_toGameServer.Flush(m_gameServerSocket);
    if (m_chatServerSocket)
        m_toChatServer.Flush(m_chatServerSocket);
}

void TervanConnection::UpdateInterest()
{
    if (m_gameServerSocket)
        m_gameServerWatch.SetInterest(!m_toChatServer.IsFull() && !m_toGameServer.IsFull(), !m_toGameServer.IsEmpty());
    if (m_chatServerWatch.IsAttached())
        m_chatServerWatch.SetInterest(!m_toGameServer.IsFull(), !m_toChatServer.IsEmpty());
}

// Relays lines of the game server and opens the first link once the login values are known.
void TervanConnection::RelayGameServerOutput(const std::string& output)
{
    if (!m_chatServerSocket && m_reconnectCountdown == NeverLinked && HasLoginValues())
        OpenFirstLink();
    // Until the link is up and logged in, the lines are dropped.
    if (output.empty() || !m_chatServerSocket || !m_chatServerSocket->IsConnected() ||
        m_connectReport.load() != ReportLoggedIn)
        return;
    m_toChatServer.Send(m_chatServerSocket, output.data(), static_cast<unsigned>(output.size()));
}

void TervanConnection::RelayChatServerOutput(const std::string& output)
{
    if (m_gameServerSocket && !output.empty())
        m_toGameServer.Send(m_gameServerSocket, output.data(), static_cast<unsigned>(output.size()));
}

void TervanConnection::DepartGameServer(bool sendQuit)
{
    // No more data will come: a waiting partial line still goes out before the departure.
    std::string rest;
    if (m_gameServerReader.TakeHeldLine(rest)) {
        std::string output;
        FilterLine(rest.data(), static_cast<unsigned>(rest.size()), Direction::ToChatServer, output);
        if (!output.empty())
            QueueForChatServer(aString(output.data(), static_cast<unsigned>(output.size())));
    }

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
    // While a peer has not taken what came before, the game server waits: its lines stay in its own
    // socket, and the system's flow control slows it down.
    if (m_toChatServer.IsFull() || m_toGameServer.IsFull())
        return;
    if (m_gameServerReader.HasPendingLines()) {
        m_gameServerReader.TakePendingLines();
        RelayGameServerOutput(FilterLines(m_gameServerReader, Direction::ToChatServer));
        return;
    }
    if (!m_gameServerWatch.TakeReadable()) {
        AgeHeldText(m_gameServerReader, Direction::ToChatServer);
        return;
    }
    int error = aSocketErrorNone;
    switch (m_gameServerReader.ReadFrom(*m_gameServerSocket, error)) {
    case TervanLineReader::ReadResult::Closed:
        DepartGameServer(false);
        return;
    case TervanLineReader::ReadResult::Failed:
        if (IsLinkFailure(error)) {
            DepartGameServer(true);
            return;
        }
        // any other error: nothing arrived; the socket is read again next pass
        AgeHeldText(m_gameServerReader, Direction::ToChatServer);
        return;
    case TervanLineReader::ReadResult::Nothing:
        AgeHeldText(m_gameServerReader, Direction::ToChatServer);
        return;
    case TervanLineReader::ReadResult::Data:
        RelayGameServerOutput(FilterLines(m_gameServerReader, Direction::ToChatServer));
        return;
    }
}

void TervanConnection::CountDownStartgWait()
{
    if (!m_startgWait)
        return;
    if (m_startgWaitCountdown < 0.0f) {
        LogMessage("[%s] Timeout for waiting STARTG event from WOL. Sending fake event...", Text(m_nick));
        SendFakeStartg();
        CountMetric(g_metrics.fakeStartg[TervanMetrics::FakeStartgTimeout]);
        m_startgWait = false;
    }
}

void TervanConnection::ActOnConnectReport()
{
    if (!m_chatServerSocket)
        return;
    int report = m_connectReport.load();
    if (report == ReportFailed) {
        CountMetric(g_metrics.chatConnectFailures);
        LogMessage("[%s] Unable to connect to WOL; Error: %d; Reconnecting in %.0f second(s)...", Text(m_nick),
                   m_chatServerSocket->TakeLastError(), static_cast<double>(ReconnectDelay));
        DropChatServerSocket();
        m_connectReport.store(ReportNone);
        m_watchdog = WatchdogOff;
        m_reconnectCountdown = ReconnectDelay;
    } else if (report == ReportConnected) {
        m_connectReport.store(ReportLoggedIn);
        m_chatServerWatch.Attach(m_chatServerSocket);
        if (!m_chatServerSocket->SetNoDelay())
            m_chatServerSocket->TakeLastError();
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

    if (m_keepAliveCountdown < 0.0f) {
        QueueForChatServer(aString("TIME\n")); // nothing goes out before the login block
        m_keepAliveCountdown = KeepAliveInterval;
    }

    if (m_watchdog < 0.0f && m_chatServerSocket->IsConnected()) {
        if (IsDead())
            return false;
        CountMetric(g_metrics.watchdogDrops);
        LogMessage("[%s] No response from WOL from the last %.0f second(s). Closing connection and reconnecting "
                   "in %.0f second(s).",
                   Text(m_nick), static_cast<double>(WatchdogTime), static_cast<double>(ReconnectDelay));
        DropChatServerSocket();
        m_reconnectCountdown = ReconnectDelay;
        // Off until the next link logs in, as after the other drops: left below zero, it would drop a
        // connect that completes between two checks of one pass at once.
        m_watchdog = WatchdogOff;
        return false;
    }

    if (!m_chatServerSocket->IsConnected())
        return false; // still connecting: the link is read only once it is up
    if (m_toGameServer.IsFull())
        return true; // the game server has not taken what came before; the chat server waits
    if (!m_chatServerWatch.TakeReadable()) {
        AgeHeldText(m_chatServerReader, Direction::ToGameServer);
        return true;
    }

    int code = aSocketErrorNone;
    TervanLineReader::ReadResult result = m_chatServerReader.ReadFrom(*m_chatServerSocket, code);
    if (result == TervanLineReader::ReadResult::Failed) {
        CountMetric(g_metrics.chatDisconnects[TervanMetrics::DisconnectError]);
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
    if (result == TervanLineReader::ReadResult::Closed) {
        CountMetric(g_metrics.chatDisconnects[TervanMetrics::DisconnectClosed]);
        LogMessage("[%s] WOL disconnected. Reconnecting in %.0f second(s)...", Text(m_nick),
                   static_cast<double>(ReconnectDelay));
        DropChatServerSocket();
        m_reconnectCountdown = ReconnectDelay;
        m_watchdog = WatchdogOff;
        return true;
    }
    if (result == TervanLineReader::ReadResult::Nothing) {
        AgeHeldText(m_chatServerReader, Direction::ToGameServer);
        return true;
    }
    m_watchdog = WatchdogTime;
    RelayChatServerOutput(FilterLines(m_chatServerReader, Direction::ToGameServer));
    return true;
}

void TervanConnection::CountDownReconnect()
{
    if (m_chatServerSocket || m_reconnectCountdown <= NeverLinked)
        return;
    if (m_reconnectCountdown < 0.0f && HasLoginValues()) {
        LogMessage("[%s] Attempting to reconnect to WOL...", Text(m_nick));
        CountMetric(g_metrics.reconnectAttempts);
        m_replayList.Add(aString::Format("JOINGAME #%s 2 128 12 3 1 0 0", Text(m_nick)));
        ++m_ringPosition; // the last attempt failed or its link dropped: the next server's turn
        StartConnectAttempt();
    }
}
