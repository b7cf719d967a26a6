// tervanrelayhandover.cpp - what each part of the relay hands over to a new program image, and takes over from an old one.
#include "aplatform.h"
#include "tervanchatlink.h"
#include "tervanconnection.h"
#include "tervanconnectionstate.h"
#include "tervanconnectworker.h"
#include "tervanlinereader.h"
#include "tervanlistener.h"
#include "tervannickholders.h"
#include "tervanpeerchannel.h"
#include "tervansendqueue.h"

#include "amemory.h"

namespace {

std::string Copy(const aString& text)
{
    const char* buffer = text.GetBuffer();
    return buffer ? std::string(buffer, text.GetLength()) : std::string();
}

// Built from the bytes: the base library's strings share storage with plain copies.
aString Copy(const std::string& text)
{
    return aString(text.data(), static_cast<unsigned>(text.size()));
}

} // namespace

// ---- line reader ----

void TervanLineReader::ExportState(TervanReaderState& state) const
{
    state = TervanReaderState();
    if (m_cursor && m_cursor < m_end) {
        // A batch that was not taken to its end: its rest comes out again, line by line, when the
        // new image takes it (the held text went into the batch when it was read).
        state.held.assign(m_cursor, static_cast<size_t>(m_end - m_cursor));
        // Set even when the rest ends in a partial line. If "a" was taken from "a\nb\nc", then
        // "b\nc" goes over; after TakePendingLines, NextLine returns "b" and KeepRest holds "c" as
        // partial text again.
        state.pendingLines = true;
        // While this is set, the text up to the next line feed is the tail of a line already
        // reported as too long; without the flag that tail would be relayed as a line.
        state.skipping = m_skipping;
        return;
    }
    state.held = m_held;
    state.heldAge = m_heldAge;
    state.skipping = m_skipping;
    // Tells the two uses of m_held apart: without it, whole lines put back by HoldUntakenLines
    // would age like a partial line and leave through TakeHeldLine as one.
    state.pendingLines = m_pendingLines;
}

void TervanLineReader::ImportState(const TervanReaderState& state)
{
    // Leaves no current batch, so NextLine returns End until TakePendingLines or a read moves the
    // held text into the shared buffer.
    Clear();
    m_held = state.held;
    m_heldAge = state.heldAge;
    m_skipping = state.skipping;
    m_pendingLines = state.pendingLines;
}

// ---- send queue ----

void TervanSendQueue::ExportState(TervanChannelState& state) const
{
    state.queued.clear();
    state.queued.reserve(m_length);
    bool first = true;
    for (const std::string& block : m_blocks) {
        // Only the front block can be partly sent, so only it starts at m_sent: blocks "abcd" and
        // "ef" with m_sent 2 give "cdef".
        state.queued.append(block, first ? m_sent : 0, std::string::npos);
        first = false;
    }
    state.stalled = m_stalled;
}

void TervanSendQueue::ImportState(const TervanChannelState& state)
{
    Clear();
    Push(state.queued.data(), static_cast<unsigned>(state.queued.size()));
    m_stalled = state.stalled;
}

// ---- peer channel ----

void TervanPeerChannel::ExportState(TervanChannelState& state) const
{
    m_reader.ExportState(state.reader);
    m_queue.ExportState(state);
}

// Attach has to come before this, not after: it goes through Detach, which clears both the reader
// and the queue.
void TervanPeerChannel::ImportState(const TervanChannelState& state)
{
    m_reader.ImportState(state.reader);
    m_queue.ImportState(state);
}

// ---- chat link ----

TervanConnectWorker* TervanConnectWorker::Adopt(const aString& host, unsigned short port, aSocketTCP* socket)
{
    TervanConnectWorker* worker = A_NEW TervanConnectWorker(nullptr, host, port);
    // Overwriting the pointer alone would leak a socket that the constructor made.
    A_DELETE(worker->m_socket);
    worker->m_socket = socket;
    return worker;
}

void TervanChatLink::ExportState(TervanLinkState& state) const
{
    state = TervanLinkState();
    // Decides what goes over. A ready link hands over its socket and channel, one still connecting
    // starts again in the new image, and one with no socket keeps its timers: 5 seconds left to a
    // reconnect stay 5.
    state.up = IsReady();
    state.host = Copy(m_host);
    state.port = m_port;
    state.ringPosition = m_ringPosition;
    state.reconnectCountdown = m_reconnectCountdown;
    state.watchdog = m_watchdog;
    state.keepAliveCountdown = m_keepAliveCountdown;
    state.replay = m_replay;
    state.lastTopic = m_lastTopic;
    if (state.up) {
        state.socket = GetSocket()->GetHandle();
        m_channel.ExportState(state.channel);
    } else if (HasSocket()) {
        // Its connect thread ends with this image: the new one reconnects at once.
        state.reconnectCountdown = 0.0f;
        state.watchdog = WatchdogOff;
    }
}

// Saves values alone: no socket handle and no channel, so queued bytes and partial lines of the
// chat link do not go over.
void TervanChatLink::ExportSavedValues(TervanLinkState& state) const
{
    state = TervanLinkState();
    state.host = Copy(m_host);
    state.port = m_port;
    state.ringPosition = m_ringPosition;
    // The first link keeps the never-linked mark while it has a socket: that counts as opened too.
    state.reconnectCountdown = HasSocket() || WasEverOpened() ? 0.0f : m_reconnectCountdown;
    state.watchdog = WatchdogOff;
    state.keepAliveCountdown = KeepAliveInterval;
    state.replay = m_replay;
    state.lastTopic = m_lastTopic;
}

void TervanChatLink::ImportState(const TervanLinkState& state, aSocketTCP* socket)
{
    m_host = Copy(state.host);
    m_port = state.port;
    m_ringPosition = state.ringPosition;
    m_reconnectCountdown = state.reconnectCountdown;
    m_watchdog = state.watchdog;
    m_keepAliveCountdown = state.keepAliveCountdown;
    m_replay = state.replay;
    m_lastTopic = state.lastTopic;
    if (!socket)
        return;
    m_worker = TervanConnectWorker::Adopt(m_host, m_port, socket);
    m_workerThreadLeft = false;
    // Marks the link as logged in at once; no login is sent here, because the session on the
    // adopted socket goes on.
    m_report.store(ReportLoggedIn);
    m_channel.Attach(socket);
    m_channel.ImportState(state.channel);
}

// ---- connection ----

void TervanConnection::ExportState(TervanConnectionState& state)
{
    // The time since the last pass counts against the timers now, as the next pass would count it;
    // should the hand-over fail, the next pass counts from here.
    PassNotes& notes = GetPassNotes();
    const long long now = aMonotonicMilliseconds();
    if (notes.hadPass) {
        // Runs before any field is copied, so the copies carry the advanced timers: a last pass at
        // 10000 and a hand-over at 10250 advance them by 0.25 seconds.
        AdvanceTimers(static_cast<float>(now - notes.lastPassMilliseconds) / 1000.0f);
        notes.lastPassMilliseconds = now;
    }
    state = TervanConnectionState();
    state.socket = m_gameServerSocket->GetHandle();
    state.peerIP = Copy(m_gameServerSocket->GetIP());
    state.peerPort = m_gameServerSocket->GetPort();
    state.port = m_port;
    state.clientVersion[0] = m_login.clientVersion[0];
    state.clientVersion[1] = m_login.clientVersion[1];
    state.nick = Copy(m_login.nick);
    state.apgar = Copy(m_login.apgar);
    state.serial = Copy(m_login.serial);
    state.holdsNick = g_nickHolders.HoldsAny(this);
    state.gameIP = Copy(m_gameIP);
    state.mapName = Copy(m_mapName);
    state.answers = m_answers;
    state.startgWaitCountdown = m_startgWaitCountdown;
    state.startgWait = m_startgWait;
    state.gameStarted = m_gameStarted;
    state.linkState = static_cast<std::int32_t>(m_linkState);
    // An age instead of a time stamp, so the two images need not share a clock origin. Entered at
    // 4000 and exported at 9000 gives 5000; imported at 9300, the start becomes 4300, so the
    // hand-over adds nothing to the age.
    state.linkStateAgeMilliseconds = now - m_linkStateSince;
    state.linesToChatServer = m_linesToChatServer;
    state.linesToGameServer = m_linesToGameServer;
    state.reconnects = m_reconnects;
    state.lastLinkEnd = static_cast<std::int32_t>(m_lastLinkEnd);
    m_game.ExportState(state.game);
    m_link.ExportState(state.link);
}

// Unlike ExportState, this advances no timers. The answers, the startg wait, the link state's age
// and the game server's channel stay as a new state has them.
void TervanConnection::ExportSavedValues(TervanConnectionState& state) const
{
    state = TervanConnectionState();
    state.socket = GetGameServerHandle();
    if (m_gameServerSocket) {
        state.peerIP = Copy(m_gameServerSocket->GetIP());
        state.peerPort = m_gameServerSocket->GetPort();
    }
    state.port = m_port;
    state.clientVersion[0] = m_login.clientVersion[0];
    state.clientVersion[1] = m_login.clientVersion[1];
    state.nick = Copy(m_login.nick);
    state.apgar = Copy(m_login.apgar);
    state.serial = Copy(m_login.serial);
    state.holdsNick = g_nickHolders.HoldsAny(this);
    state.gameIP = Copy(m_gameIP);
    state.mapName = Copy(m_mapName);
    state.gameStarted = m_gameStarted;
    m_link.ExportSavedValues(state.link);
    // A link that was up or on its way is lost with the crash: the taken-back one reconnects.
    const bool opened = m_link.HasSocket() || m_link.WasEverOpened();
    // Has to agree with the countdown in TervanChatLink::ExportSavedValues: a link once opened
    // goes over as waiting with 0 seconds left, one never opened as None with its own countdown.
    state.linkState = static_cast<std::int32_t>(opened ? LinkState::WaitingToReconnect : LinkState::None);
    state.linesToChatServer = m_linesToChatServer;
    state.linesToGameServer = m_linesToGameServer;
    state.reconnects = m_reconnects;
    state.lastLinkEnd = static_cast<std::int32_t>(m_lastLinkEnd);
}

aSocketHandle TervanConnection::GetChatLinkHandle() const
{
    // Zero stands for no ready link, which includes one still connecting.
    return m_link.IsReady() ? m_link.GetSocket()->GetHandle() : 0;
}

void TervanConnection::ImportState(const TervanConnectionState& state, aSocketTCP* chatSocket)
{
    m_login.clientVersion[0] = state.clientVersion[0];
    m_login.clientVersion[1] = state.clientVersion[1];
    m_login.nick = Copy(state.nick);
    m_login.apgar = Copy(state.apgar);
    m_login.serial = Copy(state.serial);
    // Hold passes over a name that another connection has, so if two imported states claim the
    // same name, the first one imported keeps it.
    if (state.holdsNick)
        g_nickHolders.Hold(state.nick.data(), static_cast<unsigned>(state.nick.size()), this);
    m_gameIP = Copy(state.gameIP);
    m_mapName = Copy(state.mapName);
    m_answers = state.answers;
    m_startgWaitCountdown = state.startgWaitCountdown;
    m_startgWait = state.startgWait;
    m_gameStarted = state.gameStarted;
    // Cast back from a plain number without a check, so LinkState, like LinkEnd below, must keep
    // its numbering across images that hand over to each other.
    m_linkState = static_cast<LinkState>(state.linkState);
    m_linkStateSince = aMonotonicMilliseconds() - state.linkStateAgeMilliseconds;
    m_linesToChatServer = state.linesToChatServer;
    m_linesToGameServer = state.linesToGameServer;
    m_reconnects = state.reconnects;
    m_lastLinkEnd = static_cast<LinkEnd>(state.lastLinkEnd);
    // The game channel must be attached by now; the link attaches its own when it gets a socket.
    m_game.ImportState(state.game);
    m_link.ImportState(state.link, chatSocket);
}

// ---- listener ----

void TervanListener::ExportState(TervanRelayState& state) const
{
    for (unsigned i = 0; i < m_sockets.GetCount(); ++i) {
        const aSocketTCP* socket = m_sockets.Get(i);
        TervanListeningState port;
        port.socket = socket->GetHandle();
        port.ip = socket->GetAddress().GetIPText();
        port.port = socket->GetPort();
        state.listening.push_back(port);
    }
    // Keeps the new image from logging the same shortage of descriptors again:
    // ShedAtDescriptorLimit logs only while this is false.
    state.acceptFailing = m_acceptFailing;
}

// A pause is not carried over: m_pausedUntil starts at 0, so the ports are watched from the start.
TervanListener::TervanListener(const aVector<aSocketTCP*>& adopted, bool acceptFailing)
    : m_acceptFailing(acceptFailing)
{
    for (unsigned i = 0; i < adopted.GetCount(); ++i) {
        aSocketTCP* socket = adopted.Get(i);
        m_sockets.Add(socket);
        TervanSocketWatch* watch = A_NEW TervanSocketWatch(this);
        watch->Attach(socket);
        // One per socket and in the same order, because Frame pairs sockets and watches by index.
        m_watches.Add(watch);
    }
}
