// tervanconnectscheduler.cpp - the bounded, first-come-first-served start of connect workers.
#include "tervanconnectscheduler.h"

#include <algorithm>

#include "aplatform.h"
#include "tervanconnectworker.h"

// Hands out a limited number of connect slots and keeps the workers that find none in a first-come
// queue. Submit queues a worker and then drains the queue as far as the bounds allow;
// OnWorkerEnded and Abandon free a slot and drain it again, so ending workers keep the queue
// moving. The counts, the queue, the silent servers and each worker's slot are shared between
// threads and change only under m_lock. A bound of 0 becomes 1, since with 0 no worker could
// start.
TervanConnectScheduler::TervanConnectScheduler(unsigned bound)
    : m_bound(bound > 0 ? bound : 1)
    , m_running(0)
    , m_abandoned(0)
{
}

TervanConnectScheduler& TervanConnectScheduler::Shared()
{
    // Plain new, outside the tracked allocator, and never deleted (see the header).
    static TervanConnectScheduler* shared = new TervanConnectScheduler();
    return *shared;
}

void TervanConnectScheduler::Submit(TervanConnectWorker* worker)
{
    std::lock_guard<std::mutex> lock(m_lock);
    worker->m_scheduler = this;
    if (IsSilentLocked(worker->GetServer(), aMonotonicMilliseconds())) {
        // The client's hook runs while m_lock is held, and the mutex is not recursive, so the hook
        // must not call back into this scheduler.
        worker->FailAsSilent();
        return;
    }
    m_waiting.push_back(worker);
    StartWaitingLocked();
}

bool TervanConnectScheduler::Withdraw(TervanConnectWorker* worker)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = std::find(m_waiting.begin(), m_waiting.end(), worker);
    if (found == m_waiting.end())
        return false;
    m_waiting.erase(found);
    return true;
}

void TervanConnectScheduler::Abandon(TervanConnectWorker* worker)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A worker that ended just before this call has already left its slot; moving it again would
    // take another worker's place off m_running.
    if (worker->m_slot != TervanConnectWorker::Slot::Running)
        return;
    --m_running;
    ++m_abandoned;
    worker->m_slot = TervanConnectWorker::Slot::Abandoned;
    StartWaitingLocked();
}

void TervanConnectScheduler::LeaveSlotLocked(TervanConnectWorker* worker)
{
    if (worker->m_slot == TervanConnectWorker::Slot::Running)
        --m_running;
    else if (worker->m_slot == TervanConnectWorker::Slot::Abandoned)
        --m_abandoned;
    // With None set, a second call changes neither count, so the unsigned counts cannot wrap below
    // zero.
    worker->m_slot = TervanConnectWorker::Slot::None;
}

void TervanConnectScheduler::OnWorkerEnded(TervanConnectWorker* worker, bool timedOut)
{
    std::lock_guard<std::mutex> lock(m_lock);
    LeaveSlotLocked(worker);
    if (timedOut) {
        m_silentSince[worker->GetServer()] = aMonotonicMilliseconds();
        // Done before the queue is drained, or the freed slot could go to another worker for the
        // same silent server.
        FailWaitingForLocked(worker->GetServer());
    }
    StartWaitingLocked();
}

void TervanConnectScheduler::FailWaitingForLocked(const std::string& server)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if ((*it)->GetServer() == server) {
            TervanConnectWorker* worker = *it;
            it = m_waiting.erase(it);
            worker->FailAsSilent();
        } else {
            ++it;
        }
    }
}

bool TervanConnectScheduler::IsSilentLocked(const std::string& server, long long now) const
{
    auto found = m_silentSince.find(server);
    // Still silent at 9,999 ms after the time-out, open to new attempts at 10,000.
    return found != m_silentSince.end() && now - found->second < SilentServerMilliseconds;
}

void TervanConnectScheduler::StartWaitingLocked()
{
    // With a bound of 256, a start needs at most 255 running and 255 abandoned, so the two counts
    // together never pass 511.
    while (m_running < m_bound && m_abandoned < m_bound && !m_waiting.empty()) {
        TervanConnectWorker* worker = m_waiting.front();
        m_waiting.pop_front();
        StartLocked(worker);
    }
}

bool TervanConnectScheduler::StartLocked(TervanConnectWorker* worker)
{
    // Counted before the thread runs: it may end (and hand its slot on) before Begin returns.
    ++m_running;
    worker->m_slot = TervanConnectWorker::Slot::Running;
    if (worker->Begin())
        return true;
    // The place is given back before the report, so the loop in StartWaitingLocked can offer it to
    // the next worker.
    LeaveSlotLocked(worker);
    worker->ReportStartFailure();
    return false;
}

unsigned TervanConnectScheduler::GetBound() const
{
    return m_bound;
}

unsigned TervanConnectScheduler::GetRunningCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

unsigned TervanConnectScheduler::GetAbandonedCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_abandoned;
}

unsigned TervanConnectScheduler::GetWaitingCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<unsigned>(m_waiting.size());
}
