// tervanconnectionstatus.cpp - what a connection tells the status page: link state and history, counts, peers.
#include "aplatform.h"
#include "tervanconnection.h"
#include "tervanmetrics.h"
#include "tervantextspan.h"

namespace {

// The game server's login lines: the login block that opens every link is built from them (or
// replaces them), so while no link is up they are kept, not lost.
const char* const LoginCommands[] = {"CVERS", "PASS", "NICK", "APGAR", "SERIAL", "USER", "VERCHK", "SETOPT"};

bool IsLoginLine(const char* text, unsigned length)
{
    for (const char* command : LoginCommands) {
        const unsigned commandLength = static_cast<unsigned>(std::strlen(command));
        if (StartsWithIgnoringCase(text, length, command) && (length == commandLength || text[commandLength] == ' '))
            return true;
    }
    return false;
}

} // namespace

TervanConnection::LinkState TervanConnection::GetLinkState() const
{
    if (m_chatServerSocket)
        return m_connectReport.load() == ReportLoggedIn ? LinkState::Up : LinkState::Connecting;
    // A link that was opened once and is gone counts down to the next attempt.
    return m_reconnectCountdown > NeverLinked ? LinkState::WaitingToReconnect : LinkState::None;
}

// Every pass ends here, so each attempt after a lost link shows as waiting, then connecting.
void TervanConnection::TrackLinkState()
{
    LinkState now = GetLinkState();
    if (now == m_linkState)
        return;
    if (m_linkState == LinkState::WaitingToReconnect && now == LinkState::Connecting)
        ++m_reconnects;
    m_linkState = now;
    m_linkStateSince = aMonotonicMilliseconds();
}

void TervanConnection::NoteLinkEnd(LinkEnd end)
{
    m_lastLinkEnd = end;
    switch (end) {
    case LinkEnd::Closed:
        CountMetric(g_metrics.chatDisconnects[TervanMetrics::DisconnectClosed]);
        break;
    case LinkEnd::Error:
        CountMetric(g_metrics.chatDisconnects[TervanMetrics::DisconnectError]);
        break;
    case LinkEnd::Silent:
        CountMetric(g_metrics.watchdogDrops);
        break;
    case LinkEnd::ConnectFailed:
        CountMetric(g_metrics.chatConnectFailures);
        break;
    case LinkEnd::None:
        break;
    }
}

aString TervanConnection::GetGameServerAddress() const
{
    if (!m_gameServerSocket)
        return aString();
    return aString::Format("%s:%u", Text(m_gameServerSocket->GetIP()),
                           static_cast<unsigned>(m_gameServerSocket->GetPort()));
}

aString TervanConnection::GetChatServer() const
{
    if (m_connectHost.IsEmpty())
        return aString();
    return aString::Format("%s:%u", Text(m_connectHost), static_cast<unsigned>(m_connectPort));
}

// The same test as the chat-server queue makes before it takes a line.
bool TervanConnection::IsChatLinkReady() const
{
    return m_chatServerSocket && m_chatServerSocket->IsConnected() && m_connectReport.load() == ReportLoggedIn;
}

void TervanConnection::CountRelayedLine(Direction direction, const char* text, unsigned length)
{
    const unsigned bytes = length + 1;
    if (direction == Direction::ToGameServer) {
        ++m_linesToGameServer;
        CountMetric(g_metrics.relayedLines[TervanMetrics::ToGameServer]);
        CountMetric(g_metrics.relayedBytes[TervanMetrics::ToGameServer], bytes);
        return;
    }
    if (!IsChatLinkReady()) {
        if (!IsLoginLine(text, length))
            CountMetric(g_metrics.droppedLines[TervanMetrics::DropNoChatLink]);
        return;
    }
    ++m_linesToChatServer;
    CountMetric(g_metrics.relayedLines[TervanMetrics::ToChatServer]);
    CountMetric(g_metrics.relayedBytes[TervanMetrics::ToChatServer], bytes);
}
