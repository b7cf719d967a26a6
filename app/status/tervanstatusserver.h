// tervanstatusserver.h - the status server: a thread that answers GET /metrics, /status and / from snapshots.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "asocket.h"
#include "athread.h"
#include "tervanhttprequest.h"
#include "tervanstatusexchange.h"

// Listens on one address and serves every request with a snapshot fetched through the exchange.
// Its thread touches no relay object: all it knows of the relay is in the snapshots.
class TervanStatusServer : public aThread {
public:
    // A request must be complete this long after the connection came, and a response taken
    // this long after it started; otherwise the connection is closed.
    static constexpr long long RequestTimeLimitMilliseconds = 5000;
    // How long a request waits for a fresh snapshot before the last one is served.
    static constexpr long long SnapshotWaitMilliseconds = 1000;
    // Connections served at once; more are closed as they come.
    static constexpr unsigned MaxClients = 32;

    explicit TervanStatusServer(TervanStatusExchange& exchange);
    ~TervanStatusServer() override;

    // Main thread: binds and listens, then starts the thread. False with the socket error when the
    // address cannot be had (10048: in use) or no thread can be started.
    bool Open(const aString& ip, unsigned short port, int& error);
    // Main thread: stops the thread (at most one poll interval), closes every connection and the port.
    void Close();

    // The whole response, head and body, for a request path; public for tests.
    static std::string BuildResponse(const std::string& path, const TervanStatusSnapshot* snapshot);

protected:
    int Run(int argument) override;

private:
    struct Client {
        aSocketTCP* socket = nullptr;
        TervanHttpRequest request;
        std::string response;
        std::size_t sent = 0;
        long long deadline = 0;
    };

    bool AcceptClients();
    // One step of a client: false when it is finished and can go; busy tells whether anything moved.
    bool ServeClient(Client& client, bool& busy);
    bool ReadRequest(Client& client, bool& busy);
    bool SendResponse(Client& client, bool& busy);
    void CloseClients();

    TervanStatusExchange& m_exchange;
    aSocketTCP* m_listening;
    std::vector<Client> m_clients;
    std::atomic<bool> m_stopping;
    bool m_started;
};
