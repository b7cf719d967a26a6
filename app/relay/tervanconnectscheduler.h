// tervanconnectscheduler.h - runs chat-server connects at most a bounded number at a time; the others wait their turn in order.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

class TervanConnectWorker;

// A chat server that drops connection attempts holds each one until its time limit: thousands of
// game servers reconnecting at once would otherwise make thousands of threads. The scheduler starts
// a handed-in worker at once while fewer than the bound run, and queues it otherwise; each worker
// that ends gives its slot to the first in the queue (on its own thread, so no pass of the relay is
// needed for it). Results go to each worker's client as before, which wakes its connection. A
// worker whose thread cannot be made is reported to its client as a failed connect at once.
// Once a connect to a server has run out of time, the workers still waiting for that server fail at
// once (10060) instead of each waiting for a slot and its own time-out, and so do those handed in
// for it for a while after: their connections move on to the next server of their ring, so a failover
// to a backup does not queue behind a dead server.
// A worker released while its thread still runs (its connection gave up on it: a name look-up that
// does not end) gives its slot back at once; its thread then counts against a second bound of the
// same size, so that a resolver that hangs can neither hold every slot nor make threads without end.
class TervanConnectScheduler {
public:
    // Enough that thousands of game servers behind a chat server that drops connects get through a
    // round of 10 s attempts in minutes (3,000: 12 rounds, 2 minutes), few enough that their stacks
    // (256 KiB reserved each, 64 MiB in all) fit even a 32-bit process.
    static constexpr unsigned DefaultBound = 256;
    // How long a server whose connect ran out of time counts as not answering.
    static constexpr long long SilentServerMilliseconds = 10000;

    explicit TervanConnectScheduler(unsigned bound = DefaultBound);
    TervanConnectScheduler(const TervanConnectScheduler&) = delete;
    TervanConnectScheduler& operator=(const TervanConnectScheduler&) = delete;

    // The one that every connection's connects go through. Never destroyed: a worker left running at
    // exit (a look-up that hangs) may still hand its slot on.
    static TervanConnectScheduler& Shared();

    // Starts the worker, or queues it behind those that wait already (first come, first served).
    void Submit(TervanConnectWorker* worker);
    // Takes a waiting worker out of the queue; true when it was waiting (it never ran and will not).
    bool Withdraw(TervanConnectWorker* worker);
    // A running worker that its connection no longer waits for: its slot goes to the next that waits.
    void Abandon(TervanConnectWorker* worker);

    unsigned GetBound() const;
    unsigned GetRunningCount() const;
    unsigned GetWaitingCount() const;
    // Threads of released workers that have not ended yet.
    unsigned GetAbandonedCount() const;

private:
    friend class TervanConnectWorker;

    // On the thread of a worker whose connect has ended: its slot goes to the next that waits. A
    // connect that ran out of time marks its server as not answering.
    void OnWorkerEnded(TervanConnectWorker* worker, bool timedOut);
    // Fails the waiting workers for the server at once; under the lock.
    void FailWaitingForLocked(const std::string& server);
    bool IsSilentLocked(const std::string& server, long long now) const;
    // Gives up the worker's place in the count it is in; under the lock.
    void LeaveSlotLocked(TervanConnectWorker* worker);
    // Starts waiting workers while slots are free; a worker whose thread is refused is reported failed
    // and the next one tried.
    void StartWaitingLocked();
    // False when no thread could be made (the worker has been told).
    bool StartLocked(TervanConnectWorker* worker);

    mutable std::mutex m_lock;
    const unsigned m_bound;
    unsigned m_running;
    unsigned m_abandoned;
    std::deque<TervanConnectWorker*> m_waiting;
    // "host:port" of servers whose connect ran out of time, with when (monotonic milliseconds).
    std::map<std::string, long long> m_silentSince;
};
