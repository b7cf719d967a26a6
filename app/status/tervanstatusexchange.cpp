// tervanstatusexchange.cpp - the request flag, the wake-up of the frame loop and the wait for a snapshot.
#include "tervanstatusexchange.h"

#include <chrono>

#include "aplatform.h"

TervanStatusExchange::Snapshot TervanStatusExchange::Fetch(long long waitMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_latest && m_latestIsFresh && aMonotonicMilliseconds() - m_publishedAt < ReuseMilliseconds)
        return m_latest; // young enough: the relay is not asked again
    const std::uint64_t before = m_generation;
    m_wanted.store(true, std::memory_order_release);
    m_owner->RequestPass(); // wakes the frame loop's wait too
    m_published.wait_for(lock, std::chrono::milliseconds(waitMilliseconds),
                         [&] { return m_generation != before || m_interrupted; });
    return m_latest;
}

void TervanStatusExchange::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupted = true;
    m_published.notify_all();
}

void TervanStatusExchange::Resume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupted = false;
}

void TervanStatusExchange::Publish(Snapshot snapshot)
{
    // A request made while the caller took this snapshot is answered by it (it is at most one pass
    // old) rather than left waiting for the next pass.
    m_wanted.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latest = std::move(snapshot);
    m_latestIsFresh = true;
    m_publishedAt = aMonotonicMilliseconds();
    ++m_generation;
    m_published.notify_all();
}

void TervanStatusExchange::PublishFallback(Snapshot snapshot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latest = std::move(snapshot);
    m_latestIsFresh = false;
    ++m_generation;
    m_published.notify_all();
}
