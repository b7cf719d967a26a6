// tervanstatussnapshot.h - one reading of the relay's counters and connections, for the status server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tervanmetrics.h"
#include "tervanpasstimes.h"
#include "tervanregistry.h"

// One game-server connection as the status page shows it.
struct TervanConnectionRecord {
    // Texts a game server chooses are cut to these lengths, so that no answer grows with them.
    static constexpr std::size_t MaxNickBytes = 64;
    static constexpr std::size_t MaxMapNameBytes = 128;

    std::string nick;
    bool nickCut = false;           // the nickname was longer than MaxNickBytes
    bool mapNameCut = false;        // the map name was longer than MaxMapNameBytes
    unsigned listeningPort = 0;
    std::string gameServerAddress; // "a.b.c.d:port"
    std::string linkState;         // "none", "connecting", "up" or "waiting_to_reconnect"
    double secondsInState = 0.0;
    double secondsLinkUp = -1.0;    // how long the link has been up; negative while it is not
    std::uint64_t reconnects = 0;   // attempts after a lost link or a failed connect
    std::string lastLinkEnd;        // "", "closed", "error", "silent" or "connect_failed"
    std::string chatServer;         // "address:port" of the current or last attempt; "" before the first
    std::string chatServerSource;   // "ServerIP" or "BackupServers n"; "" before the first attempt
    bool gameStarted = false;
    std::string mapName;
    std::uint64_t linesToChatServer = 0;
    std::uint64_t linesToGameServer = 0;
    unsigned replayLinesQueued = 0;
};

// Plain data: made on the main thread, then only read, by any thread.
struct TervanStatusSnapshot {
    std::string version;
    double uptimeSeconds = 0.0;

    // Copies of the counters (see TervanMetrics for their meaning).
    std::uint64_t gameServersAccepted = 0;
    std::uint64_t gameServersRefused = 0;
    std::uint64_t relayedLines[TervanMetrics::DirectionCount] = {};
    std::uint64_t relayedBytes[TervanMetrics::DirectionCount] = {};
    std::uint64_t droppedLines[TervanMetrics::DropReasonCount] = {};
    std::uint64_t chatConnects = 0;
    std::uint64_t chatConnectFailures = 0;
    std::uint64_t reconnectAttempts = 0;
    std::uint64_t chatDisconnects[TervanMetrics::DisconnectCauseCount] = {};
    std::uint64_t watchdogDrops = 0;
    std::uint64_t gamesStarted = 0;
    std::uint64_t mapChanges = 0;
    std::uint64_t fakeStartg[TervanMetrics::FakeStartgCauseCount] = {};
    std::uint64_t settingsReloads = 0;
    std::uint64_t settingsReloadFailures = 0;
    std::uint64_t settingsFileRefused = 0; // a gauge: 1 while Tervan.cfg is refused

    // The loop's passes: the histogram's cumulative counts (TervanPassTimes::BucketBounds, then all),
    // the sum of their lengths, and the longest of the last minute.
    std::uint64_t passesUpTo[TervanPassTimes::BucketCount] = {};
    std::uint64_t passes = 0;
    double passSeconds = 0.0;
    double longestPassOfLastMinute = 0.0;

    std::vector<TervanConnectionRecord> connections;

    // Connections whose link is in the given state ("up", ...).
    unsigned CountLinks(const char* state) const;
    unsigned CountGamesInProgress() const;
};

// Takes a snapshot a slice of connections at a time: with thousands of game servers a whole one costs
// the relay tens of milliseconds, which no line should wait behind. A connection that arrives while it
// is taken is in it; one that leaves after it was recorded stays in it. The counters are read when it
// is finished. Main thread only.
class TervanStatusSnapshotTaker {
public:
    // About a millisecond of work.
    static constexpr unsigned ConnectionsPerStep = 200;

    TervanStatusSnapshotTaker();

    bool IsTaking() const { return m_taking; }
    // Starts a snapshot, or goes on with the one under way, recording at most `most` connections;
    // true once every connection is recorded (then Finish hands the snapshot over).
    bool Step(unsigned most);
    TervanStatusSnapshot Finish();
    // Drops the snapshot under way.
    void Cancel();

private:
    TervanRegistryCursor m_cursor;
    TervanStatusSnapshot m_snapshot;
    bool m_taking = false;
};

// Reads the counters and every live connection of the registry at once. Main thread only.
TervanStatusSnapshot TakeStatusSnapshot();
