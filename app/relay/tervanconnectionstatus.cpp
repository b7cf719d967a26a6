// tervanconnectionstatus.cpp - what a connection tells the status page: link state, line counts, peer address.
#include "aplatform.h"
#include "tervanconnection.h"
#include "tervanmetrics.h"

TervanConnection::LinkState TervanConnection::GetLinkState() const
{
    if (m_link.HasSocket())
        return m_link.GetConnectReport() == ReportLoggedIn ? LinkState::Up : LinkState::Connecting;
    // A link that was opened once and is gone counts down to the next attempt.
    return m_link.WasEverOpened() ? LinkState::WaitingToReconnect : LinkState::None;
}

void TervanConnection::TrackLinkState()
{
    LinkState now = GetLinkState();
    if (now == m_linkState)
        return;
    m_linkState = now;
    m_linkStateSince = aMonotonicMilliseconds();
}

aString TervanConnection::GetGameServerAddress() const
{
    if (!m_gameServerSocket)
        return aString();
    return aString::Format("%s:%u", Text(m_gameServerSocket->GetIP()),
                           static_cast<unsigned>(m_gameServerSocket->GetPort()));
}

void TervanConnection::CountRelayedLine(Direction direction, unsigned bytes)
{
    if (direction == Direction::ToGameServer) {
        ++m_linesToGameServer;
        CountMetric(g_metrics.relayedLines[TervanMetrics::ToGameServer]);
        CountMetric(g_metrics.relayedBytes[TervanMetrics::ToGameServer], bytes);
        return;
    }
    if (!m_link.IsReady()) {
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropNoChatLink]);
        return;
    }
    ++m_linesToChatServer;
    CountMetric(g_metrics.relayedLines[TervanMetrics::ToChatServer]);
    CountMetric(g_metrics.relayedBytes[TervanMetrics::ToChatServer], bytes);
}
