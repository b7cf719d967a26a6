// relaypeer.h - raw loopback sockets that play the game server and the chat server in relay tests.
// They sit outside the product's socket classes so a test can do what a real peer does, down to an
// abortive close; each platform implements them in relaypeer_<os>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asocket.h"

namespace relaytest {

// One connected stream socket on 127.0.0.1.
class PeerSocket {
public:
    explicit PeerSocket(std::intptr_t handle);
    ~PeerSocket();
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    // A new socket connected to 127.0.0.1:port, or null.
    static std::unique_ptr<PeerSocket> ConnectTo(unsigned short port);

    // The port of this end of the connection.
    unsigned short LocalPort() const;
    bool SendText(const std::string& text);
    // What arrives within waitMilliseconds (everything already waiting is taken). Sets IsClosedByPeer
    // when the other side has closed.
    std::string Receive(int waitMilliseconds);
    bool IsClosedByPeer() const { return m_closedByPeer; }
    // Orderly close (FIN).
    void Close();
    // Abortive close: the other side's next read fails with a connection reset.
    void Reset();

private:
    std::intptr_t m_handle;
    bool m_closedByPeer = false;
};

// A listening socket on 127.0.0.1, on the given port or (0) on one that the system chooses.
class PeerListener {
public:
    explicit PeerListener(unsigned short port = 0);
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    bool IsOpen() const { return m_handle >= 0; }
    unsigned short Port() const { return m_port; }
    // The next waiting connection within waitMilliseconds, or null.
    std::unique_ptr<PeerSocket> Accept(int waitMilliseconds);
    void Close();

private:
    std::intptr_t m_handle;
    unsigned short m_port = 0;
};

// The local port of a product socket (for a listener bound to port 0).
unsigned short LocalPortOf(aSocketHandle handle);

// A port on 127.0.0.1 on which nothing listens (connects to it are refused).
unsigned short UnusedPort();

} // namespace relaytest
