// tervanchatlink.cpp - connect attempts, the ring of chat servers, the link's timers, the login block and the replay list.
#include "tervanchatlink.h"

#include <algorithm>

#include "aplatform.h"
#include "tervanbase.h"
#include "tervanconnectscheduler.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervansettings.h"

namespace {

const char* Text(const aString& text)
{
    const char* buffer = text.GetBuffer();
    return buffer ? buffer : "";
}

void AppendLine(std::string& block, const char* first, const aString& value, const char* last = "")
{
    block += first;
    block.append(Text(value), value.GetLength());
    block += last;
    block += '\n';
}

} // namespace

TervanChatLink::TervanChatLink(TervanBase* owner)
    : m_channel(owner)
{
}

void TervanChatLink::AdvanceTimers(float elapsed)
{
    if (HasSocket()) {
        m_keepAliveCountdown -= elapsed;
        m_watchdog -= elapsed;
    } else if (m_reconnectCountdown > NeverLinked && m_reconnectCountdown >= 0.0f) {
        m_reconnectCountdown -= elapsed;
    }
}

float TervanChatLink::GetSecondsUntilDue(bool loginComplete, bool readable) const
{
    float due = TervanBase::NoTimer;
    auto consider = [&due](float seconds) { due = std::min(due, std::max(seconds, 0.0f)); };
    if (HasSocket()) {
        consider(m_keepAliveCountdown);
        if (IsConnected()) {
            consider(m_watchdog);
            if (readable && m_channel.Reader().HasHeldText())
                consider(m_channel.Reader().GetSecondsUntilHeldTextIsDue());
        } else if (m_report.load() == ReportNone) {
            consider(SecondsUntilConnectOverdue());
        }
    } else if (WasEverOpened() && loginComplete) {
        consider(m_reconnectCountdown);
    }
    return due;
}

// Without backups every attempt goes to ServerIP, as the only member of the ring.
void TervanChatLink::ChooseServer(unsigned short gamePort, const char* nick, TervanLogSource& log)
{
    const aStringArray& backups = g_settings->BackupServers;
    m_ringPosition %= backups.GetCount() + 1;
    m_port = gamePort;
    if (m_ringPosition == 0) {
        m_host = aString(Text(g_settings->ServerIP));
    } else {
        const aString entry = backups.Get(m_ringPosition - 1);
        const int colon = entry.Find(aString(":"), true);
        // Built from the bytes, so the link's text never shares storage with the settings.
        m_host = aString(Text(entry), colon >= 0 ? static_cast<unsigned>(colon) : entry.GetLength());
        int port = colon >= 0 ? entry.Mid(static_cast<unsigned>(colon) + 1).ToInt() : 0;
        if (port >= 1 && port <= 65535)
            m_port = static_cast<unsigned short>(port);
    }
    if (backups.GetCount() > 0)
        LogEventFrom(log, "[%s] Trying chat server %s:%u", nick, Text(m_host), static_cast<unsigned>(m_port));
}

void TervanChatLink::BeginAttempt(TervanConnectWorker* worker)
{
    // Each attempt starts without a report: one left from an attempt whose link was dropped before it
    // was acted on must not be taken for this attempt's result, and "logged in" must mean this link.
    m_report.store(ReportNone);
    m_worker = worker;
    m_workerThreadLeft = true;
    // Not watched while the worker connects it; read without a watch once connected.
    m_channel.Attach(worker->GetSocket(), false);
    CountMetric(g_metrics.chatConnects);
    // Starts now or waits its turn; a refused thread comes back at once as a failed connect.
    TervanConnectScheduler::Shared().Submit(m_worker);
}

void TervanChatLink::OnConnectFinished(int report)
{
    m_report.store(report > 0 ? ReportConnected : ReportFailed);
}

bool TervanChatLink::IsConnectOverdue(long long nowMilliseconds) const
{
    return m_worker && m_report.load() == ReportNone &&
           m_worker->GetMillisecondsConnecting(nowMilliseconds) > ConnectOverdueMilliseconds;
}

// Until the worker starts (it may wait its turn for a while) the link looks again after a whole limit.
float TervanChatLink::SecondsUntilConnectOverdue() const
{
    const long long connecting = m_worker->GetMillisecondsConnecting(aMonotonicMilliseconds());
    const long long left = ConnectOverdueMilliseconds - connecting;
    return static_cast<float>(left > 0 ? left : 0) / 1000.0f;
}

bool TervanChatLink::IsConnected() const
{
    aSocketTCP* socket = GetSocket();
    return socket && socket->IsConnected();
}

bool TervanChatLink::IsReady() const
{
    return IsConnected() && m_report.load() == ReportLoggedIn;
}

// One string built by appending, so a login costs what it sends, however long the replay list.
void TervanChatLink::SendLogin(const TervanLoginValues& login, const aString& chatHostName)
{
    m_report.store(ReportLoggedIn);
    m_channel.StartWatching();
    std::string& block = m_loginBlock;
    block.clear();
    block += "CVERS " + std::to_string(login.clientVersion[0]) + " " + std::to_string(login.clientVersion[1]) + "\n";
    AppendLine(block, "PASS ", g_settings->ServerPassword);
    AppendLine(block, "NICK ", login.nick);
    AppendLine(block, "apgar ", login.apgar, " 0");
    AppendLine(block, "SERIAL ", login.serial);
    // Without a ChatHostName the USER line names the chat server as this link reached it.
    AppendLine(block, "USER UserName HostName ", chatHostName.IsEmpty() ? m_host : chatHostName, " :RealName");
    block += "verchk 32512 720916\nSETOPT 17,33\n";
    for (const std::string& line : m_replay) {
        block += line;
        block += '\n';
    }
    // After a re-join the chat server knows the channel but not its topic, which lists the game.
    if (!m_replay.empty() && !m_lastTopic.empty()) {
        block += m_lastTopic;
        block += '\n';
    }
    m_replay.clear();
    m_channel.Send(block.data(), static_cast<unsigned>(block.size()));
    m_watchdog = WatchdogTime;
}

void TervanChatLink::Drop()
{
    m_channel.Detach();
    TervanConnectWorker::Release(m_worker); // the socket goes with its worker
    m_worker = nullptr;
}

void TervanChatLink::DropAndWaitToReconnect()
{
    Drop();
    m_reconnectCountdown = ReconnectDelay;
    // Off until the next link logs in: left below zero, it would drop a connect that completes
    // between two checks of one pass at once.
    m_watchdog = WatchdogOff;
}

void TervanChatLink::AddReplayLine(const std::string& line)
{
    if (std::find(m_replay.begin(), m_replay.end(), line) == m_replay.end())
        m_replay.push_back(line);
}
