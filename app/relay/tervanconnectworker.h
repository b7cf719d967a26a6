// tervanconnectworker.h - one blocking connect to the chat server, on a thread that the relay never waits for.
#pragma once

#include <mutex>

#include "asocket.h"
#include "astring.h"
#include "athread.h"

// Connects its own socket to host:port (looking the host up when it is a name). The connection that
// started it hears of the end through its client hook, on the worker thread. A connection that goes
// away while the connect still runs (a resolver that does not answer, a chat server that drops the
// attempt) abandons it instead of waiting: the socket is interrupted, and the worker is deleted
// with its socket once its thread has ended.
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

    TervanConnectWorker(Client* client, const aString& host, unsigned short port);
    ~TervanConnectWorker() override;

    // Starts the thread; false when the system made none (nothing will be reported then).
    bool Begin();
    aSocketTCP* GetSocket() const { return m_socket; }

    // Deletes the worker now when its thread has ended, otherwise interrupts its connect and leaves
    // it to be deleted once it has. The client is never told anything after this.
    static void Release(TervanConnectWorker* worker);
    // Deletes the released workers whose threads have ended; cheap when there are none.
    static void ReapReleased();
    // The same, after waiting at most the given time for them to end (at exit: an interrupted connect
    // ends at once, a name look-up that hangs is not waited for beyond the limit).
    static void ReapReleasedWithin(unsigned milliseconds);
    static unsigned GetReleasedCount();

protected:
    int Run(int argument) override;
    void OnFinished(int result) override;

private:
    std::mutex m_clientLock; // guards m_client against Release while OnFinished reports
    Client* m_client;
    aString m_host;
    unsigned short m_port;
    aSocketTCP* m_socket;
    bool m_started;
};
