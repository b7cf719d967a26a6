// tervanstatusserver.h - the status server: a thread that answers GET /metrics, /status and / from snapshots.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "asocket.h"
#include "asocketpoller.h"
#include "athread.h"
#include "tervanhttprequest.h"
#include "tervanstatusexchange.h"

// Listens on one address and serves every request with a snapshot fetched through the exchange.
// Its thread touches no relay object: all it knows of the relay is in the snapshots. It sleeps in
// one wait on its sockets until one of them is ready, a client's time is up, or Close wakes it.
class TervanStatusServer : public aThread {
public:
    // A request head must be complete this long after the connection came, and a response taken
    // this long after it started; otherwise the connection is closed.
    static constexpr long long RequestTimeLimitMilliseconds = 5000;
    // After the response, the server stops sending and reads (and discards) what the client still
    // sends for at most this long, so that unread request bytes never turn the close into a reset
    // that would cut the response short.
    static constexpr long long LingerMilliseconds = 2000;
    // How long a request waits for a fresh snapshot before the last one is served.
    static constexpr long long SnapshotWaitMilliseconds = 1000;
    // Connections served at once. When all are taken, a new one takes the place of the oldest that
    // has not sent its whole request yet, failing that of the oldest that only lingers, failing that
    // of the oldest that does not read its answer: no kind of client can keep out the others.
    static constexpr unsigned MaxClients = 32;
    // What the system may hold of one client's unsent answer: with 32 places, at most a few MiB in
    // all, whatever the answers' size (a client that never reads keeps its answer in its place).
    static constexpr int ClientSendBufferBytes = 64 * 1024;
    // Connections accepted per wake-up, so that a stop is seen however many wait.
    static constexpr unsigned MaxAcceptsPerWake = 64;
    // How long the server stops accepting after an accept failed for want of descriptors: the wait
    // would report the waiting client again at once, and the thread would spin.
    static constexpr long long AcceptPauseMilliseconds = 200;

    explicit TervanStatusServer(TervanStatusExchange& exchange);
    ~TervanStatusServer() override;

    // Main thread: binds and listens on a dotted address, then starts the thread. False with the
    // socket error when the address cannot be had (10048: in use) or no thread can be started.
    bool Open(const aString& ip, unsigned short port, int& error);
    // Main thread: wakes and stops the thread, closes every connection and the port.
    void Close();

    // True when a Host header names this server: its own address, localhost or 127.0.0.1, with its
    // port (the port may be left out only when it is 80). A page of another site that a browser
    // was led to this address by a changed name record carries that site's name and is refused.
    static bool IsOwnHost(const std::string& host, const std::string& ownIP, unsigned short port);
    // The whole response, head and body, for a request path; public for tests.
    static std::string BuildResponse(const std::string& path, const TervanStatusSnapshot* snapshot);

protected:
    int Run(int argument) override;

private:
    enum class Phase { Reading, Sending, Lingering };
    struct Client {
        aSocketTCP* socket = nullptr;
        Phase phase = Phase::Reading;
        TervanHttpRequest request;
        // Shared by every client given the same answer: a snapshot's page, JSON and metrics are
        // rendered once, however many clients ask for them while it is the newest.
        std::shared_ptr<const std::string> response;
        std::size_t sent = 0;
        long long accepted = 0;
        long long deadline = 0;
        bool wantsRead = false;
        bool wantsWrite = false;
    };

    void AcceptClients();
    bool MakeRoom();
    // One step of a client: false when it is finished and can go.
    bool ServeClient(Client& client);
    bool ReadRequest(Client& client);
    bool SendResponse(Client& client);
    bool Linger(Client& client);
    std::shared_ptr<const std::string> Answer(const TervanHttpRequest& request);
    std::shared_ptr<const std::string> RenderedAnswer(const std::string& path,
                                                      const std::shared_ptr<const TervanStatusSnapshot>& snapshot);
    // Watches the listening socket again once an accept pause is over.
    void ResumeAccepting();
    // Tells the poller what the client's phase waits for; false when the poller refused it.
    bool WatchClient(Client& client);
    void DropClient(std::size_t index);
    // Milliseconds until the nearest client deadline; -1 without clients.
    int NextTimeout() const;
    void CloseClients();

    TervanStatusExchange& m_exchange;
    aSocketTCP* m_listening;
    aSocketPoller m_poller;
    std::string m_ip;
    unsigned short m_port = 0;
    std::vector<std::unique_ptr<Client>> m_clients;
    long long m_acceptPausedUntil = 0; // monotonic milliseconds; 0 while accepting
    // The answers rendered for the newest snapshot, by path.
    std::shared_ptr<const TervanStatusSnapshot> m_renderedSnapshot;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> m_rendered;
    std::atomic<bool> m_stopping;
    bool m_started;
};
