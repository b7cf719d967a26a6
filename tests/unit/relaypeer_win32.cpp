// relaypeer_win32.cpp - the relay tests' raw loopback peers over Windows Sockets.
#include "relaypeer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace relaytest {

namespace {

// Implements the peers over Winsock, keeping each SOCKET as an integer handle with -1 for none, as
// the shared header's IsOpen test expects. Functions that create a socket start the library first;
// the others work on handles that already exist. ConnectTo and Accept give each connected socket
// to a PeerSocket, which closes it once, either on request or on destruction. Waiting for data and
// for connections goes through one select helper, so a wait of 0 only polls.
const std::intptr_t NoSocket = -1;

// The peers hold the sockets library once for the whole test run.
void StartLibraryOnce()
{
    // The initializer of a function-level static runs once, even when several threads arrive
    // together, so later calls cost only a check. A failed start is not reported here; it shows up
    // when socket() returns INVALID_SOCKET.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET ToSocket(std::intptr_t handle)
{
    return static_cast<SOCKET>(handle);
}

std::intptr_t ToHandle(SOCKET socket)
{
    // Maps the unsigned INVALID_SOCKET to -1 explicitly, so that comparisons with NoSocket and the
    // sign test in IsOpen hold.
    return socket == INVALID_SOCKET ? NoSocket : static_cast<std::intptr_t>(socket);
}

sockaddr_in LoopbackAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

unsigned short BoundPort(SOCKET socket)
{
    sockaddr_in address{};
    int length = sizeof(address);
    // For a socket bound to port 0 this yields the port that the system picked. 0 is returned when
    // the query fails.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool WaitReadable(SOCKET socket, int waitMilliseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout;
    // select takes seconds and microseconds separately: 1500 ms becomes 1 s and 500000 us.
    timeout.tv_sec = waitMilliseconds / 1000;
    timeout.tv_usec = (waitMilliseconds % 1000) * 1000;
    // Winsock ignores the first argument, so 0 is fine here. A timeout (0) and SOCKET_ERROR (-1)
    // both come back as not readable.
    return select(0, &readable, nullptr, nullptr, &timeout) > 0;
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
    StartLibraryOnce();
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer == INVALID_SOCKET)
        return nullptr;
    sockaddr_in address = LoopbackAddress(port);
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(peer);
        return nullptr;
    }
    return std::make_unique<PeerSocket>(ToHandle(peer));
}

unsigned short PeerSocket::LocalPort() const
{
    return m_handle == NoSocket ? 0 : BoundPort(ToSocket(m_handle));
}

bool PeerSocket::SendText(const std::string& text)
{
    if (m_handle == NoSocket)
        return false;
    // Succeeds only when the whole text was taken by the socket; SOCKET_ERROR is -1 and so never
    // equals the size.
    return send(ToSocket(m_handle), text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

std::string PeerSocket::Receive(int waitMilliseconds)
{
    std::string text;
    if (m_handle == NoSocket)
        return text;
    SOCKET peer = ToSocket(m_handle);
    int wait = waitMilliseconds;
    // The caller's wait applies to the first round alone; later rounds drain what is queued, 4096
    // bytes at most each, and stop as soon as nothing is left.
    while (WaitReadable(peer, wait)) {
        char buffer[4096];
        int count = recv(peer, buffer, sizeof(buffer), 0);
        // 0 is an orderly close and SOCKET_ERROR a failure such as a reset. Either sets the closed
        // flag, and the text gathered so far is kept.
        if (count <= 0) {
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
    if (m_handle == NoSocket)
        return;
    closesocket(ToSocket(m_handle));
    // Clearing the handle makes a second Close, such as the destructor's after Reset, do nothing;
    // otherwise it could close a newer socket that reuses the value.
    m_handle = NoSocket;
}

void PeerSocket::Reset()
{
    if (m_handle == NoSocket)
        return;
    // On with 0 seconds: closesocket then discards unsent data and resets the connection, which
    // the other side sees as an error rather than an end of stream.
    linger abort{1, 0};
    setsockopt(ToSocket(m_handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof(abort));
    Close();
}

PeerListener::PeerListener(unsigned short port)
    : m_handle(NoSocket)
{
    StartLibraryOnce();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return;
    sockaddr_in address = LoopbackAddress(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 16) != 0) {
        closesocket(listener);
        return;
    }
    // Set last, after bind and listen worked; on the earlier returns the handle stays NoSocket and
    // the port 0.
    m_handle = ToHandle(listener);
    m_port = BoundPort(listener);
}

PeerListener::~PeerListener()
{
    Close();
}

std::unique_ptr<PeerSocket> PeerListener::Accept(int waitMilliseconds)
{
    // The listening socket turns readable when a connection is waiting, so the accept below
    // normally returns at once.
    if (m_handle == NoSocket || !WaitReadable(ToSocket(m_handle), waitMilliseconds))
        return nullptr;
    SOCKET accepted = accept(ToSocket(m_handle), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return nullptr;
    return std::make_unique<PeerSocket>(ToHandle(accepted));
}

void PeerListener::Close()
{
    if (m_handle == NoSocket)
        return;
    closesocket(ToSocket(m_handle));
    m_handle = NoSocket;
}

unsigned short LocalPortOf(aSocketHandle handle)
{
    // Does not start the library itself; without a started library getsockname fails and the
    // result is 0.
    return BoundPort(static_cast<SOCKET>(handle));
}

unsigned short UnusedPort()
{
    // Bind a port, then let it go without listening: connects to it are refused until someone reuses it.
    StartLibraryOnce();
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET)
        return 0;
    sockaddr_in address = LoopbackAddress(0);
    unsigned short port = 0;
    // Port 0 lets the system choose a free one. If bind fails, the function returns 0.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        port = BoundPort(probe);
    closesocket(probe);
    return port;
}

} // namespace relaytest
