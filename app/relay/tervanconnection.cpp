// tervanconnection.cpp - the relay pass of one game-server connection: its steps, flow control and the link's events.
#include "tervanconnection.h"

#include <algorithm>

#include "adatetime.h"
#include "amemory.h"
#include "aplatform.h"
#include "tervanconnectscheduler.h"
#include "tervanframemanager.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervanmetrics.h"
#include "tervannickholders.h"
#include "tervansettings.h"

namespace {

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

std::uint64_t TervanConnection::s_savedValueChanges = 0;
std::uint64_t TervanConnection::s_lastConnectionNumber = 0;

TervanConnection::TervanConnection(aSocketTCP* gameServerSocket, unsigned short port)
    : m_gameServerSocket(gameServerSocket)
    , m_port(port)
    , m_game(this)
    , m_link(this)
    , m_startgWaitCountdown(0.0f)
    , m_startgWait(false)
    , m_gameStarted(false)
    , m_linkState(LinkState::None)
    , m_linkStateSince(aMonotonicMilliseconds())
    , m_linesToChatServer(0)
    , m_linesToGameServer(0)
    , m_connectionNumber(++s_lastConnectionNumber)
{
    NoteSavedValueChange();
    m_game.Attach(m_gameServerSocket);
    if (m_gameServerSocket) {
        // A game server that never reads would otherwise let the system grow its socket's buffer
        // towards megabytes, beyond the bound of the connection's own queue.
        if (!m_gameServerSocket->SetSendBufferSize(GameServerSendBuffer))
            m_gameServerSocket->TakeLastError();
        // And one that sends while it is not read (its answers wait) holds no more than this.
        if (!m_gameServerSocket->SetReceiveBufferSize(GameServerReceiveBuffer))
            m_gameServerSocket->TakeLastError();
        const std::string name = std::string(Text(m_gameServerSocket->GetIP())) + ":" +
                                 std::to_string(static_cast<unsigned>(m_gameServerSocket->GetPort()));
        m_log.SetName(name.c_str());
    }
}

TervanConnection::~TervanConnection()
{
    TervanConnection::Shutdown();
}

// Never waits for a connect in progress: a resolver that does not answer must not freeze the relay.
void TervanConnection::Shutdown()
{
    NoteSavedValueChange();
    PublishCounts();
    g_nickHolders.Release(this);
    // A connection still alive here ends with the program: its chat server is told that the game
    // server leaves, as when the game server departs by itself (a dead one has said so already).
    if (!IsDead())
        QueueForChatServer("QUIT\n", 5);
    m_game.Detach();
    A_DELETE(m_gameServerSocket);
    m_gameServerSocket = nullptr;
    m_link.Drop();
}

bool TervanConnection::IsBulk() const
{
    return !m_link.IsReady();
}

TervanConnection* TervanConnection::AsConnection()
{
    return this;
}

void TervanConnection::Frame()
{
    const LinkStateWatch watch{*this};
    AdvanceTimers(FrameTime());
    m_game.Flush();
    m_link.Channel().Flush();
    ServeGameServer();
    CountDownStartgWait();
    ActOnConnectReport();
    if (ServeChatServer())
        CountDownReconnect();
    SendAnswers();
    UpdateInterest();
    ResumePutBackLines();
    PublishCounts();
}

// Lines put back for want of room wait for nothing from their socket, which may have nothing more
// to say: once there is room (the answers that filled the queue went straight into the system's
// buffer, or the queue drained in this pass), the next pass takes them. While there is no room,
// the queue's bytes wait for the socket to drain, and that pass asks again.
void TervanConnection::ResumePutBackLines()
{
    const bool game = m_game.Reader().HasPendingLines() && CanReadGameServer();
    const bool chat = m_link.IsConnected() && m_link.Channel().Reader().HasPendingLines() && CanReadChatServer();
    if (game || chat)
        QueueFramePass(this);
}

// The time since this connection's last pass counts against the timers that ran during it, before
// any step of this pass sets one anew: a timer set in this pass starts full.
void TervanConnection::AdvanceTimers(float elapsed)
{
    if (m_startgWait)
        m_startgWaitCountdown -= elapsed;
    m_link.AdvanceTimers(elapsed);
}

float TervanConnection::GetSecondsUntilDue() const
{
    float due = m_link.GetSecondsUntilDue(m_login.IsComplete(), CanReadChatServer());
    if (m_startgWait)
        due = std::min(due, std::max(m_startgWaitCountdown, 0.0f));
    if (CanReadGameServer() && m_game.Reader().HasHeldText())
        due = std::min(due, std::max(m_game.Reader().GetSecondsUntilHeldTextIsDue(), 0.0f));
    return due;
}

// ---- the link ----

void TervanConnection::OnConnectFinished(int report)
{
    m_link.OnConnectFinished(report);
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
    m_link.ChooseServer(m_port, Text(m_login.nick), m_log);
    m_link.BeginAttempt(MakeConnectWorker(this, m_link.GetServerHost(), m_link.GetServerPort()));
}

// Only a game server with a complete login holds its nickname, so one that merely names itself
// cannot keep the real one from its link.
void TervanConnection::OpenFirstLink()
{
    const aString& nick = m_login.nick;
    if (g_settings->BlockDuplicate && g_nickHolders.IsHeldByOther(Text(nick), nick.GetLength(), this)) {
        LogFrom(m_log, "WARNING: Duplicate instance of \"%s\" detected.", Text(nick));
        return;
    }
    g_nickHolders.Hold(Text(nick), nick.GetLength(), this);
    StartConnectAttempt();
}

// A link that failed or went away: the next attempt comes after the reconnect delay.
void TervanConnection::LoseChatLink(const char* why, int error)
{
    if (error != aSocketErrorNone)
        LogEventFrom(m_log, "[%s] WOL disconnected; Error: %d; Reconnecting in %.0f second(s)", Text(m_login.nick), error,
                   static_cast<double>(ReconnectDelay));
    else
        LogEventFrom(m_log, "[%s] %s Reconnecting in %.0f second(s)...", Text(m_login.nick), why,
                   static_cast<double>(ReconnectDelay));
    m_link.DropAndWaitToReconnect();
}

void TervanConnection::SendFakeStartg()
{
    long long now = aDateTime::Now().GetTime();
    long lowBits = static_cast<int>(static_cast<unsigned>(now)); // low 32 bits as a signed number
    // Without a USERIP answer the players still need an address: the game server's as Tervan sees it.
    aString address = m_gameIP;
    if (address.IsEmpty() && m_gameServerSocket)
        address = m_gameServerSocket->GetIP();
    static std::string line; // reused: a flood of STARTG lines allocates nothing once warm
    line.clear();
    line += ':';
    line.append(Text(m_login.nick), m_login.nick.GetLength());
    line += "!u@h STARTG u :";
    line.append(Text(m_login.nick), m_login.nick.GetLength());
    line += ' ';
    line.append(Text(address), address.GetLength());
    line += " :1 ";
    line += std::to_string(lowBits);
    line += '\n';
    AnswerGameServer(line.data(), static_cast<unsigned>(line.size()));
}

// ---- reading and relaying ----

void TervanConnection::LogDroppedLine(Direction direction)
{
    CountMetric(g_metrics.droppedLines[TervanMetrics::DropOverLong]);
    LogFrom(m_log, "Error: [%s] Dropped a line of more than %u bytes from %s.", Text(m_login.nick), PartialLineLimit,
               direction == Direction::ToChatServer ? "FDS" : "WOL");
}

void TervanConnection::FilterLine(const char* text, unsigned length, Direction direction, std::string& output)
{
    const TervanSpan line(text, length);
    const size_t before = output.size();
    if (direction == Direction::ToChatServer) {
        TervanGameLineContext context;
        context.nick = TervanSpan(Text(m_login.nick), m_login.nick.GetLength());
        context.fakePing = g_settings->FakePing;
        const TervanGameLineVerdict verdict = FilterGameServerLine(line, context);
        if (!ApplyGameServerVerdict(line, verdict))
            return;
        AppendRelayedGameLine(line, verdict, output);
        if (verdict.kind == TervanGameLineVerdict::Kind::Topic && verdict.ownChannel) {
            m_link.SetLastTopic(output.data() + before, static_cast<unsigned>(output.size() - before));
            NoteSavedValueChange();
        }
    } else {
        TervanChatLineContext context;
        context.nick = TervanSpan(Text(m_login.nick), m_login.nick.GetLength());
        context.gameStarted = m_gameStarted;
        context.ignored = &g_settings->IgnoreList;
        if (!ApplyChatServerVerdict(line, FilterChatServerLine(line, context)))
            return;
        output.append(text, length);
    }
    CountRelayedLine(direction, output.data() + before, static_cast<unsigned>(output.size() - before));
    output.push_back('\n');
}

// One walk over the read: a batch of many short lines costs no more than one long line.
const std::string& TervanConnection::FilterLines(TervanLineReader& reader, Direction direction)
{
    static std::string output; // reused by every pass, so relaying allocates nothing once warm
    output.clear();
    const char* line = nullptr;
    unsigned length = 0;
    for (unsigned taken = 0;; ++taken) {
        if (taken == MaxLinesPerPass) {
            // The rest waits for the next pass, which comes at once.
            reader.HoldUntakenLines();
            QueueFramePass(this);
            break;
        }
        TervanLineReader::Next next = reader.NextLine(line, length);
        if (next == TervanLineReader::Next::End)
            break;
        if (next == TervanLineReader::Next::TooLong)
            LogDroppedLine(direction);
        else
            FilterLine(line, length, direction, output);
        // A game server's lines can make answers of their own (a made-up STARTG): once those fill its
        // queue, the rest of the read waits, so what one read costs stays bounded.
        if (direction == Direction::ToChatServer && IsGameServerBacklogged()) {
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

// The worker's connect may complete at any moment of a pass, and lines sent before the login block
// would reach the chat server ahead of it: only a logged-in link takes lines.
void TervanConnection::QueueForChatServer(const char* text, unsigned length)
{
    if (m_link.IsReady())
        m_link.Channel().Send(text, length);
}

void TervanConnection::AnswerGameServer(const char* text, unsigned length)
{
    if (m_gameServerSocket)
        m_answers.append(text, length);
}

void TervanConnection::SendAnswers()
{
    if (m_answers.empty())
        return;
    m_game.Send(m_answers.data(), static_cast<unsigned>(m_answers.size()));
    m_answers.clear();
}

// A game server's own lines can make answers: while those do not drain, it is not read further.
bool TervanConnection::CanReadGameServer() const
{
    return !m_link.Channel().IsFull() && !IsGameServerBacklogged();
}

bool TervanConnection::IsGameServerBacklogged() const
{
    return m_game.IsFull(static_cast<unsigned>(m_answers.size()));
}

bool TervanConnection::CanReadChatServer() const
{
    return !IsGameServerBacklogged();
}

void TervanConnection::UpdateInterest()
{
    if (m_gameServerSocket)
        m_game.UpdateInterest(CanReadGameServer());
    m_link.Channel().UpdateInterest(CanReadChatServer());
}

// Relays lines of the game server and opens the first link once the login values are known.
void TervanConnection::RelayGameServerOutput(const std::string& output)
{
    if (!m_link.HasSocket() && !m_link.WasEverOpened() && m_login.IsComplete())
        OpenFirstLink();
    // Until the link is up and logged in, the lines are dropped.
    if (!output.empty())
        QueueForChatServer(output.data(), static_cast<unsigned>(output.size()));
}

void TervanConnection::RelayChatServerOutput(const std::string& output)
{
    SendAnswers(); // answers made before these lines go out before them
    if (m_gameServerSocket && !output.empty())
        m_game.Send(output.data(), static_cast<unsigned>(output.size()));
}

void TervanConnection::DepartGameServer(bool sendQuit)
{
    // No more data will come: a waiting partial line still goes out before the departure.
    std::string rest;
    if (m_game.Reader().TakeHeldLine(rest)) {
        std::string output;
        FilterLine(rest.data(), static_cast<unsigned>(rest.size()), Direction::ToChatServer, output);
        if (!output.empty())
            QueueForChatServer(output.data(), static_cast<unsigned>(output.size()));
    }

    if (m_login.nick.IsEmpty())
        LogEventFrom(m_log, "Connection from %s:%d closed. Disconnecting WOL...", Text(m_gameServerSocket->GetName()),
                   static_cast<int>(m_gameServerSocket->GetPort()));
    else
        LogEventFrom(m_log, "[%s] FDS disconnected. Disconnecting WOL...", Text(m_login.nick));
    if (sendQuit)
        QueueForChatServer("QUIT\n", 5);
    Kill();
}

// ---- the steps of a pass ----

void TervanConnection::ServeGameServer()
{
    // While a peer has not taken what came before, the game server waits: its lines stay in its own
    // socket, and the system's flow control slows it down.
    if (!CanReadGameServer())
        return;
    TervanLineReader& reader = m_game.Reader();
    if (reader.HasPendingLines()) {
        reader.TakePendingLines();
        RelayGameServerOutput(FilterLines(reader, Direction::ToChatServer));
        return;
    }
    if (!m_game.TakeReadable()) {
        AgeHeldText(reader, Direction::ToChatServer);
        return;
    }
    int error = aSocketErrorNone;
    switch (m_game.Read(error)) {
    case TervanLineReader::ReadResult::Closed:
        DepartGameServer(false);
        return;
    case TervanLineReader::ReadResult::Failed:
        // Whatever the error, the socket gives no more data; read again, it would report the same
        // error at once, pass after pass.
        DepartGameServer(true); // gone without a farewell: the chat server is told on its behalf
        return;
    case TervanLineReader::ReadResult::Nothing:
        AgeHeldText(reader, Direction::ToChatServer);
        return;
    case TervanLineReader::ReadResult::Data:
        RelayGameServerOutput(FilterLines(reader, Direction::ToChatServer));
        return;
    }
}

void TervanConnection::CountDownStartgWait()
{
    if (!m_startgWait)
        return;
    if (m_startgWaitCountdown < 0.0f) {
        LogFrom(m_log, "[%s] Timeout for waiting STARTG event from WOL. Sending fake event...", Text(m_login.nick));
        SendFakeStartg();
        CountMetric(g_metrics.fakeStartg[TervanMetrics::FakeStartgTimeout]);
        m_startgWait = false;
    }
}

void TervanConnection::ActOnConnectReport()
{
    if (!m_link.HasSocket())
        return;
    m_link.JoinEndedWorker();
    const int report = m_link.GetConnectReport();
    if (m_link.IsConnectOverdue(aMonotonicMilliseconds())) {
        // The worker is left to its look-up (its socket untouched: its thread still owns it).
        NoteLinkEnd(LinkEnd::ConnectFailed);
        LogEventFrom(m_log, "[%s] Unable to connect to WOL; Error: %d; Reconnecting in %.0f second(s)...", Text(m_login.nick),
                     aSocketTimedOut, static_cast<double>(ReconnectDelay));
        m_link.DropAndWaitToReconnect();
    } else if (report == ReportFailed) {
        NoteLinkEnd(LinkEnd::ConnectFailed);
        LogEventFrom(m_log, "[%s] Unable to connect to WOL; Error: %d; Reconnecting in %.0f second(s)...", Text(m_login.nick),
                   m_link.GetSocket()->TakeLastError(), static_cast<double>(ReconnectDelay));
        m_link.DropAndWaitToReconnect();
        m_link.SetConnectReport(ReportNone);
    } else if (report == ReportConnected) {
        m_link.SendLogin(m_login, g_settings->ChatHostName);
        LogEventFrom(m_log, "[%s] WOL connection established.", Text(m_login.nick));
    }
}

bool TervanConnection::ServeChatServer()
{
    if (!m_link.HasSocket())
        return true;

    if (m_link.IsKeepAliveDue()) {
        QueueForChatServer("TIME\n", 5); // nothing goes out before the login block
        m_link.RestartKeepAlive();
    }

    if (m_link.GetWatchdog() < 0.0f && m_link.IsConnected()) {
        if (IsDead())
            return false;
        NoteLinkEnd(LinkEnd::Silent);
        LogEventFrom(m_log, "[%s] No response from WOL from the last %.0f second(s). Closing connection and reconnecting "
                   "in %.0f second(s).",
                   Text(m_login.nick), static_cast<double>(WatchdogTime), static_cast<double>(ReconnectDelay));
        m_link.DropAndWaitToReconnect();
        return false;
    }

    if (!m_link.IsConnected())
        return false; // still connecting: the link is read only once it is up
    if (!CanReadChatServer())
        return true; // the game server has not taken what came before; the chat server waits
    TervanPeerChannel& channel = m_link.Channel();
    TervanLineReader& reader = channel.Reader();
    if (reader.HasPendingLines()) {
        reader.TakePendingLines();
        RelayChatServerOutput(FilterLines(reader, Direction::ToGameServer));
        return true;
    }
    if (!channel.TakeReadable()) {
        AgeHeldText(reader, Direction::ToGameServer);
        return true;
    }

    int code = aSocketErrorNone;
    switch (channel.Read(code)) {
    case TervanLineReader::ReadResult::Failed:
        NoteLinkEnd(LinkEnd::Error);
        LoseChatLink(nullptr, code == aSocketErrorNone ? -1 : code);
        return true;
    case TervanLineReader::ReadResult::Closed:
        NoteLinkEnd(LinkEnd::Closed);
        LoseChatLink("WOL disconnected.", aSocketErrorNone);
        return true;
    case TervanLineReader::ReadResult::Nothing:
        AgeHeldText(reader, Direction::ToGameServer);
        return true;
    case TervanLineReader::ReadResult::Data:
        m_link.SetWatchdog(WatchdogTime);
        RelayChatServerOutput(FilterLines(reader, Direction::ToGameServer));
        return true;
    }
    return true;
}

void TervanConnection::CountDownReconnect()
{
    if (!m_link.IsReconnectDue() || !m_login.IsComplete())
        return;
    LogEventFrom(m_log, "[%s] Attempting to reconnect to WOL...", Text(m_login.nick));
    CountMetric(g_metrics.reconnectAttempts);
    m_link.AddReplayLine("JOINGAME #" + std::string(Text(m_login.nick), m_login.nick.GetLength()) +
                         " 2 128 12 3 1 0 0");
    m_link.MoveToNextServer(); // the last attempt failed or its link dropped: the next server's turn
    StartConnectAttempt();
}
