// relaypeer_posix.cpp - the relay tests' raw loopback peers over POSIX sockets.
#include "relaypeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace relaytest {

namespace {

// Implements the peers over plain descriptors, where -1 stands for a closed or never opened
// socket. The listener binds to loopback and records the port it got; ConnectTo and Accept each
// wrap a connected descriptor in a PeerSocket, which then owns it and closes it on destruction.
// Both kinds of waiting, for data and for connections, go through one poll helper, so a wait of 0
// just checks and returns.
sockaddr_in LoopbackAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

unsigned short BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // Asks the system for the bound address, which is how a port chosen for a request of 0 becomes
    // known. A result of 0 means failure.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool WaitReadable(int fd, int waitMilliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    // poll also counts a hang-up or an error as an event, so a closed connection ends the wait and
    // the following recv reports it.
    return poll(&entry, 1, waitMilliseconds) > 0;
}

} // namespace

PeerSocket::PeerSocket(std::intptr_t handle)
    : m_handle(handle)
{
}

PeerSocket::~PeerSocket()
{
    Close();
}

std::unique_ptr<PeerSocket> PeerSocket::ConnectTo(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PeerSocket>(fd);
}

unsigned short PeerSocket::LocalPort() const
{
    return m_handle < 0 ? 0 : BoundPort(static_cast<int>(m_handle));
}

bool PeerSocket::SendText(const std::string& text)
{
    if (m_handle < 0)
        return false;
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of ending the test
    // process with SIGPIPE. A partial send counts as failure too.
    return send(static_cast<int>(m_handle), text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
}

std::string PeerSocket::Receive(int waitMilliseconds)
{
    std::string text;
    if (m_handle < 0)
        return text;
    int fd = static_cast<int>(m_handle);
    int wait = waitMilliseconds;
    // Only the first round waits. With a wait of 50 and 5000 bytes already queued, one recv can
    // take 4096 and the next the other 904 without waiting again.
    while (WaitReadable(fd, wait)) {
        char buffer[4096];
        ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            // Both an orderly end (0) and an error such as a connection reset (-1) count as
            // closed; text collected before it is still returned.
            m_closedByPeer = true;
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
        wait = 0; // take what is already there, then stop
    }
    return text;
}

void PeerSocket::Close()
{
    if (m_handle < 0)
        return;
    close(static_cast<int>(m_handle));
    m_handle = -1;
}

void PeerSocket::Reset()
{
    if (m_handle < 0)
        return;
    // Lingering switched on with a timeout of 0 makes close drop unsent data and send a reset
    // instead of a FIN, so it must be set before Close.
    linger abort{1, 0};
    setsockopt(static_cast<int>(m_handle), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    Close();
}

PeerListener::PeerListener(unsigned short port)
    : m_handle(-1)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    int reuse = 1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address = LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return;
    }
    // Stored only once bind and listen have succeeded, so IsOpen is true only for a socket that
    // can accept.
    m_handle = fd;
    m_port = BoundPort(fd);
}

PeerListener::~PeerListener()
{
    Close();
}

std::unique_ptr<PeerSocket> PeerListener::Accept(int waitMilliseconds)
{
    if (m_handle < 0 || !WaitReadable(static_cast<int>(m_handle), waitMilliseconds))
        return nullptr;
    int fd = accept(static_cast<int>(m_handle), nullptr, nullptr);
    if (fd < 0)
        return nullptr;
    return std::make_unique<PeerSocket>(fd);
}

void PeerListener::Close()
{
    if (m_handle < 0)
        return;
    close(static_cast<int>(m_handle));
    m_handle = -1;
}

unsigned short LocalPortOf(aSocketHandle handle)
{
    return BoundPort(static_cast<int>(handle));
}

unsigned short UnusedPort()
{
    // Bind a port, then let it go without listening: connects to it are refused until someone reuses it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = LoopbackAddress(0);
    unsigned short port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        port = BoundPort(fd);
    close(fd);
    return port;
}

} // namespace relaytest
