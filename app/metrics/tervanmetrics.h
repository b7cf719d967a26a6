// tervanmetrics.h - process-wide event counters of the relay, for the status server's /metrics.
#pragma once

#include <atomic>
#include <cstdint>

// Counters only ever grow (the one gauge among them says so). The relay counts on the main thread; the status side copies them into a
// snapshot. Relaxed atomics: a count needs no ordering with anything else.
struct TervanMetrics {
    enum Direction { ToChatServer, ToGameServer, DirectionCount };
    enum DropReason {
        DropFiltered,     // NOTICE, PRIVMSG, or the chat server's farewell once a game runs
        DropInvalidTopic, // a game topic whose length fields are broken
        DropOverLong,     // a line longer than the line limit
        DropIgnoredUser,  // a line from a user on IgnoreUsers
        DropNoChatLink,   // a game-server line while the chat link is not up
        DropReasonCount
    };
    enum FakeStartgCause { FakeStartgTimeout, FakeStartgNoChatLink, FakeStartgCauseCount };
    enum DisconnectCause { DisconnectClosed, DisconnectError, DisconnectCauseCount };

    using Counter = std::atomic<std::uint64_t>;

    Counter gameServersAccepted{0};
    Counter gameServersRefused{0};
    Counter relayedLines[DirectionCount] = {};
    Counter relayedBytes[DirectionCount] = {};
    Counter droppedLines[DropReasonCount] = {};
    Counter chatConnects{0};        // connect attempts to the chat server, first links and reconnects
    Counter chatConnectFailures{0}; // attempts that failed
    Counter reconnectAttempts{0};   // attempts made after a link was lost
    Counter chatDisconnects[DisconnectCauseCount] = {};
    Counter watchdogDrops{0};
    Counter gamesStarted{0};
    Counter mapChanges{0};
    Counter fakeStartg[FakeStartgCauseCount] = {};
    Counter settingsReloads{0};
    Counter settingsReloadFailures{0};
    // A gauge, not a counter: 1 while the Tervan.cfg on disk is refused (the settings in use are
    // older than it), 0 once a good file is read.
    Counter settingsFileRefused{0};
};

extern TervanMetrics g_metrics;

// Adds to a counter.
inline void CountMetric(TervanMetrics::Counter& counter, std::uint64_t amount = 1)
{
    counter.fetch_add(amount, std::memory_order_relaxed);
}

// A counter's value now.
inline std::uint64_t ReadMetric(const TervanMetrics::Counter& counter)
{
    return counter.load(std::memory_order_relaxed);
}

// Counts a load of the settings: every load after the first is a reload, and one that refused the
// file (unreadable, too large, too many entries, changing, cut short, no Tervan section) failed.
void CountSettingsLoad(bool firstLoad, bool readable);

// Sets the gauge of a refused Tervan.cfg.
inline void SetSettingsFileRefused(bool refused)
{
    g_metrics.settingsFileRefused.store(refused ? 1 : 0, std::memory_order_relaxed);
}
