// tervanconnectionstatus.cpp - what a connection tells the status page: link state, line counts, peer address.
#include "aplatform.h"
#include "tervanconnection.h"
#include "tervanmetrics.h"
#include "tervantextspan.h"

namespace {

// The game server's login lines: the login block that opens every link is built from them (or
// replaces them), so while no link is up they are kept, not lost.
const TervanWord LoginCommands[] = {Word("CVERS"),  Word("PASS"), Word("NICK"),   Word("APGAR"),
                                    Word("SERIAL"), Word("USER"), Word("VERCHK"), Word("SETOPT")};

bool IsLoginLine(const char* text, unsigned length)
{
    const TervanSpan line(text, length);
    for (const TervanWord& command : LoginCommands) {
        if (line.StartsWith(command) && (length == command.length || text[command.length] == ' '))
            return true;
    }
    return false;
}

} // namespace

TervanConnection::LinkState TervanConnection::GetLinkState() const
{
    if (m_link.HasSocket())
        return m_link.GetConnectReport() == ReportLoggedIn ? LinkState::Up : LinkState::Connecting;
    // A link that was opened once and is gone counts down to the next attempt.
    return m_link.WasEverOpened() ? LinkState::WaitingToReconnect : LinkState::None;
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
    NoteSavedValueChange(); // the chat link's socket came or went
}

aString TervanConnection::GetGameServerAddress() const
{
    if (!m_gameServerSocket)
        return aString();
    return aString::Format("%s:%u", Text(m_gameServerSocket->GetIP()),
                           static_cast<unsigned>(m_gameServerSocket->GetPort()));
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

aString TervanConnection::GetChatServer() const
{
    const aString& host = m_link.GetServerHost();
    if (host.IsEmpty())
        return aString();
    return aString::Format("%s:%u", Text(host), static_cast<unsigned>(m_link.GetServerPort()));
}

// Plain counts during a pass; the process-wide metrics get them once at its end.
void TervanConnection::CountRelayedLine(Direction direction, const char* text, unsigned length)
{
    const unsigned bytes = length + 1;
    if (direction == Direction::ToGameServer) {
        ++m_linesToGameServer;
        ++m_passCounts.lines[TervanMetrics::ToGameServer];
        m_passCounts.bytes[TervanMetrics::ToGameServer] += bytes;
        return;
    }
    if (!m_link.IsReady()) {
        if (!IsLoginLine(text, length))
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
