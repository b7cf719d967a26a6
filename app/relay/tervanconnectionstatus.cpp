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

// Plain counts during a pass; the process-wide metrics get them once at its end.
void TervanConnection::CountRelayedLine(Direction direction, unsigned bytes)
{
    if (direction == Direction::ToGameServer) {
        ++m_linesToGameServer;
        ++m_passCounts.lines[TervanMetrics::ToGameServer];
        m_passCounts.bytes[TervanMetrics::ToGameServer] += bytes;
        return;
    }
    if (!m_link.IsReady()) {
        ++m_passCounts.droppedNoChatLink;
        return;
    }
    ++m_linesToChatServer;
    ++m_passCounts.lines[TervanMetrics::ToChatServer];
    m_passCounts.bytes[TervanMetrics::ToChatServer] += bytes;
}

void TervanConnection::PublishCounts()
{
    for (int direction = 0; direction < TervanMetrics::DirectionCount; ++direction) {
        if (m_passCounts.lines[direction] != 0) {
            CountMetric(g_metrics.relayedLines[direction], m_passCounts.lines[direction]);
            CountMetric(g_metrics.relayedBytes[direction], m_passCounts.bytes[direction]);
        }
    }
    if (m_passCounts.droppedNoChatLink != 0)
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropNoChatLink], m_passCounts.droppedNoChatLink);
    m_passCounts = PassCounts();
}
