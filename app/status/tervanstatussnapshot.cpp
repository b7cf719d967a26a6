// tervanstatussnapshot.cpp - takes the snapshot of counters and connections on the main thread.
#include "tervanstatussnapshot.h"

#include <cstring>
#include <limits>
#include <utility>

#include "aplatform.h"
#include "tervanbase.h"
#include "tervanconnection.h"
#include "tervanversion.h"

namespace {

// CountLinks compares against these exact spellings, so a changed word here must change in its
// callers too. A state without a case of its own ends up as "none".
const char* LinkStateName(TervanConnection::LinkState state)
{
    switch (state) {
    case TervanConnection::LinkState::Connecting:
        return "connecting";
    case TervanConnection::LinkState::Up:
        return "up";
    case TervanConnection::LinkState::WaitingToReconnect:
        return "waiting_to_reconnect";
    case TervanConnection::LinkState::None:
        break;
    }
    return "none";
}

// Unlike LinkStateName, the None case gives an empty text, not a word.
const char* LinkEndName(TervanConnection::LinkEnd end)
{
    switch (end) {
    case TervanConnection::LinkEnd::Closed:
        return "closed";
    case TervanConnection::LinkEnd::Error:
        return "error";
    case TervanConnection::LinkEnd::Silent:
        return "silent";
    case TervanConnection::LinkEnd::ConnectFailed:
        return "connect_failed";
    case TervanConnection::LinkEnd::None:
        break;
    }
    return "";
}

std::string Text(const aString& text)
{
    // Building a std::string from a null pointer is undefined, so a null buffer becomes an empty
    // text. The result owns its bytes and does not depend on the connection living on.
    const char* buffer = text.GetBuffer();
    return buffer ? std::string(buffer, text.GetLength()) : std::string();
}

// N is deduced from both arrays, so a counter array and its copy of different lengths do not
// compile.
template <std::size_t N>
void CopyCounters(std::uint64_t (&to)[N], const TervanMetrics::Counter (&from)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        to[i] = ReadMetric(from[i]);
}

// A counter added to TervanMetrics needs its line here as well; without it the snapshot's field
// keeps its initial 0.
void CopyCounters(TervanStatusSnapshot& snapshot)
{
    const TervanMetrics& m = g_metrics;
    snapshot.gameServersAccepted = ReadMetric(m.gameServersAccepted);
    snapshot.gameServersRefused = ReadMetric(m.gameServersRefused);
    CopyCounters(snapshot.relayedLines, m.relayedLines);
    CopyCounters(snapshot.relayedBytes, m.relayedBytes);
    CopyCounters(snapshot.droppedLines, m.droppedLines);
    snapshot.chatConnects = ReadMetric(m.chatConnects);
    snapshot.chatConnectFailures = ReadMetric(m.chatConnectFailures);
    snapshot.reconnectAttempts = ReadMetric(m.reconnectAttempts);
    CopyCounters(snapshot.chatDisconnects, m.chatDisconnects);
    snapshot.watchdogDrops = ReadMetric(m.watchdogDrops);
    snapshot.gamesStarted = ReadMetric(m.gamesStarted);
    snapshot.mapChanges = ReadMetric(m.mapChanges);
    CopyCounters(snapshot.fakeStartg, m.fakeStartg);
    snapshot.settingsReloads = ReadMetric(m.settingsReloads);
    snapshot.settingsReloadFailures = ReadMetric(m.settingsReloadFailures);
    snapshot.settingsFileRefused = ReadMetric(m.settingsFileRefused);
}

TervanConnectionRecord MakeRecord(TervanConnection& connection, long long now)
{
    // Stays ahead of the link getters below, so that they are read after the tracking has run.
    connection.TrackLinkState();
    TervanConnectionRecord record;
    record.nick = Text(connection.GetNick());
    // Exactly 64 bytes stay whole; 70 bytes are cut to 64 and flagged.
    if (record.nick.size() > TervanConnectionRecord::MaxNickBytes) {
        // A game server chooses its nickname's length: cut, so that no answer grows with it.
        record.nick.resize(TervanConnectionRecord::MaxNickBytes);
        record.nickCut = true;
    }
    record.listeningPort = connection.GetPort();
    record.gameServerAddress = Text(connection.GetGameServerAddress());
    record.linkState = LinkStateName(connection.GetLinkState());
    // Milliseconds to seconds: since 10000 and now 12500 give 2.5.
    record.secondsInState = static_cast<double>(now - connection.GetLinkStateSince()) / 1000.0;
    // In other states the field keeps its -1.0, so 0 still means a link that has just come up.
    if (connection.GetLinkState() == TervanConnection::LinkState::Up)
        record.secondsLinkUp = record.secondsInState;
    record.reconnects = connection.GetReconnects();
    record.lastLinkEnd = LinkEndName(connection.GetLastLinkEnd());
    record.chatServer = Text(connection.GetChatServer());
    if (!record.chatServer.empty()) {
        const unsigned position = connection.GetChatServerRingPosition();
        // Backups count from 1 because position 0 is ServerIP: position 2 reads "BackupServers 2",
        // the entry ChooseChatServer fetches with index 1.
        record.chatServerSource = position == 0 ? "ServerIP" : "BackupServers " + std::to_string(position);
    }
    record.gameStarted = connection.HasGameStarted();
    record.mapName = Text(connection.GetMapName());
    if (record.mapName.size() > TervanConnectionRecord::MaxMapNameBytes) {
        record.mapName.resize(TervanConnectionRecord::MaxMapNameBytes);
        record.mapNameCut = true;
    }
    record.linesToChatServer = connection.GetLinesToChatServer();
    record.linesToGameServer = connection.GetLinesToGameServer();
    record.replayLinesQueued = connection.GetReplayCount();
    return record;
}

} // namespace

// Compares by content, not by pointer. An unknown state counts 0; null is not allowed.
unsigned TervanStatusSnapshot::CountLinks(const char* state) const
{
    unsigned count = 0;
    for (const TervanConnectionRecord& record : connections)
        count += record.linkState == state ? 1 : 0;
    return count;
}

// Looks at gameStarted alone, so a game whose chat link is down still counts.
unsigned TervanStatusSnapshot::CountGamesInProgress() const
{
    unsigned count = 0;
    for (const TervanConnectionRecord& record : connections)
        count += record.gameStarted ? 1 : 0;
    return count;
}

TervanStatusSnapshotTaker::TervanStatusSnapshotTaker()
    : m_cursor(g_registry)
{
}

bool TervanStatusSnapshotTaker::Step(unsigned most)
{
    // Only the first Step of a snapshot resets the data and rewinds the cursor; later ones resume
    // where the cursor stands. GetCount includes objects that are not connections, so the
    // reservation may be larger than needed.
    if (!m_taking) {
        m_taking = true;
        m_snapshot = TervanStatusSnapshot();
        m_snapshot.connections.reserve(g_registry.GetCount());
        m_cursor.MoveToFirst();
    }
    const long long now = aMonotonicMilliseconds();
    // Only recorded connections count towards the limit; dead and other objects are passed over
    // for free. With 450 live connections and a limit of 200, the calls record 200, 200 and 50,
    // and the last returns true. A limit of 0 never advances, so a caller looping until true would
    // hang.
    for (unsigned recorded = 0; m_cursor.Get() && recorded < most; m_cursor.MoveToNext()) {
        TervanBase* object = m_cursor.Get();
        // Kill only sets a flag, so a dead object can still be registered here.
        TervanConnection* connection = object->IsDead() ? nullptr : object->AsConnection();
        if (connection) {
            m_snapshot.connections.push_back(MakeRecord(*connection, now));
            ++recorded;
        }
    }
    return !m_cursor.Get();
}

// Call it once Step has returned true; earlier, the connection list would be incomplete.
TervanStatusSnapshot TervanStatusSnapshotTaker::Finish()
{
    const long long now = aMonotonicMilliseconds();
    m_snapshot.version = g_version;
    m_snapshot.uptimeSeconds = static_cast<double>(now) / 1000.0;
    CopyCounters(m_snapshot);
    const TervanPassTimes& passes = GetFramePassTimes();
    for (int bucket = 0; bucket < TervanPassTimes::BucketCount; ++bucket)
        m_snapshot.passesUpTo[bucket] = passes.CountUpTo(bucket);
    m_snapshot.passes = passes.Count();
    m_snapshot.passSeconds = passes.SumSeconds();
    m_snapshot.longestPassOfLastMinute = passes.LongestOfLastMinute(now);
    m_taking = false;
    // A member is not moved implicitly on return; without std::move every record would be copied.
    // The emptied member is harmless, since the cleared m_taking makes the next Step assign a
    // fresh one.
    return std::move(m_snapshot);
}

void TervanStatusSnapshotTaker::Cancel()
{
    // Clearing the flag makes the next Step start over from the first object.
    m_taking = false;
    m_snapshot = TervanStatusSnapshot();
}

TervanStatusSnapshot TakeStatusSnapshot()
{
    TervanStatusSnapshotTaker taker;
    // With the largest limit one Step normally walks the whole registry, so the body has nothing
    // to do.
    while (!taker.Step(std::numeric_limits<unsigned>::max())) {
    }
    return taker.Finish();
}
