// tervanstatusexchange.h - hands status snapshots from the main thread to the status server's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tervanbase.h"
#include "tervanstatussnapshot.h"

// The status server asks for a snapshot and waits a little; the main thread, in its next pass,
// sees the request and publishes one. The main thread never waits for the status side, and makes
// at most one snapshot a second for it however many requests come.
class TervanStatusExchange {
public:
    // A snapshot younger than this answers a request without asking the main thread.
    static constexpr long long ReuseMilliseconds = 1000;

    // owner: the object whose pass publishes snapshots; Fetch asks for its pass.
    explicit TervanStatusExchange(TervanBase* owner)
        : m_owner(owner)
    {
    }

    using Snapshot = std::shared_ptr<const TervanStatusSnapshot>;

    // Status thread: the last snapshot while it is young enough; otherwise asks for a fresh one,
    // wakes the frame loop and waits at most waitMilliseconds for it. Returns the newest snapshot
    // there is (null before the first).
    Snapshot Fetch(long long waitMilliseconds);
    // Ends every wait of Fetch at once (used while the status server stops).
    void Interrupt();
    // Lets Fetch wait again after Interrupt.
    void Resume();

    // Main thread: true when a snapshot has been asked for since the last one was published.
    bool IsWanted() const { return m_wanted.load(std::memory_order_acquire); }
    void Publish(Snapshot snapshot);
    // Main thread: a snapshot that answers only when no fresh one comes in time (the one taken as
    // the server opens); the first request still asks for a fresh one.
    void PublishFallback(Snapshot snapshot);

private:
    TervanBase* m_owner;
    std::mutex m_mutex;
    std::condition_variable m_published;
    std::atomic<bool> m_wanted{false};
    Snapshot m_latest;
    std::uint64_t m_generation = 0;
    long long m_publishedAt = 0; // monotonic milliseconds of the last Publish
    bool m_latestIsFresh = false; // false for a fallback: it answers only when nothing newer comes
    bool m_interrupted = false;
};
