// tervanconnectworker.h - one blocking connect to the chat server, on a thread that the relay never waits for.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "asocket.h"
#include "astring.h"
#include "athread.h"

class TervanConnectScheduler;

// Connects its own socket to host:port (looking the host up when it is a name) within
// ConnectTimeLimitMilliseconds. The connection that started it hears of the end through its client
// hook, on the worker thread (or on the thread that tried to start it, when no thread could be made).
// A connection that goes away while the connect still runs (a resolver that does not answer, a chat
// server that drops the attempt) abandons it instead of waiting: the socket is interrupted, and the
// worker is deleted with its socket once its thread has ended. Workers run through a
// TervanConnectScheduler, which bounds how many run at once.
class TervanConnectWorker : public aThread {
public:
    // Told on the worker thread when the connect has ended; ConnectReported is 1 for connected,
    // -1 for failed.
    class Client {
    public:
        virtual void OnConnectFinished(int report) = 0;

    protected:
        ~Client() = default;
    };

    // A connect gives up after this long (as the server-list connect), not after the system's limit.
    static constexpr long long ConnectTimeLimitMilliseconds = 10000;
    // Enough for a name look-up and a connect; small, so that many workers fit any address space.
    static constexpr unsigned StackBytes = 256 * 1024;

    // The host text is copied deeply: the worker's thread reads it, and the base library's strings
    // share their storage (and its reference count) with every plain copy.
    TervanConnectWorker(Client* client, const aString& host, unsigned short port);
    ~TervanConnectWorker() override;

    // Starts the thread; false when the system made none (nothing is reported then). The scheduler
    // calls it; connections hand their workers to the scheduler instead.
    bool Begin();
    aSocketTCP* GetSocket() const { return m_socket; }
    // Frees the thread once it has ended (never waits for it), so that the link that keeps the
    // worker holds no finished thread, and deleting the worker later (when its game server leaves)
    // costs the relay no thread's clean-up. True when there is no thread left to free.
    bool JoinEndedThread();

    // Deletes the worker now when its thread has ended, otherwise interrupts its connect and leaves
    // it to be deleted once it has. The client is never told anything after this.
    static void Release(TervanConnectWorker* worker);
    // Deletes the released workers whose threads have ended; cheap when there are none.
    static void ReapReleased();
    // The same, after waiting at most the given time for them to end (at exit: an interrupted connect
    // ends at once, a name look-up that hangs is not waited for beyond the limit).
    static void ReapReleasedWithin(unsigned milliseconds);
    static unsigned GetReleasedCount();

    // How long the worker's thread has been connecting (look-up included); 0 before it starts.
    virtual long long GetMillisecondsConnecting(long long nowMilliseconds) const
    {
        const long long since = m_connectingSince.load();
        return since > 0 ? nowMilliseconds - since : 0;
    }

    // The host this worker connects to, as its own copy.
    const std::string& GetHost() const { return m_host; }
    // "host:port": the server this worker connects to.
    const std::string& GetServer() const { return m_server; }

protected:
    int Run(int argument) override;
    void OnFinished(int result) override;

private:
    friend class TervanConnectScheduler;

    // Tells the client that the connect failed without a thread (the system made none).
    void ReportStartFailure();
    // Tells the client that the connect failed without being tried: its server ran out of time for
    // another worker a moment ago (10060, as its own time-out would have said).
    void FailAsSilent();
    void Report(int result);

    std::mutex m_clientLock; // guards m_client against Release while a report is made
    Client* m_client;
    // Plain text, not aString: nothing of it is shared with the thread that made the worker.
    const std::string m_host;
    unsigned short m_port;
    const std::string m_server;
    aSocketTCP* m_socket;
    std::atomic<long long> m_connectingSince{0}; // monotonic milliseconds, set when its thread starts
    // Set under the scheduler's lock: the scheduler may start the worker on another worker's thread.
    bool m_started;
    // Under the scheduler's lock: whether the worker's thread counts against the bound (Running) or,
    // released while it still runs, only against the bound of abandoned threads (Abandoned).
    enum class Slot { None, Running, Abandoned } m_slot = Slot::None;
    TervanConnectScheduler* m_scheduler; // the scheduler it was handed to, or null

public:
    // A worker whose connect was done by an earlier program image: it owns the connected socket,
    // never runs a thread and never reports.
    static TervanConnectWorker* Adopt(const aString& host, unsigned short port, aSocketTCP* socket);
};
