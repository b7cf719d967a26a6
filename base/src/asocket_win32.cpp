// asocket_win32.cpp - the system socket calls over Windows Sockets 2; its error numbers pass unchanged.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "asocketsystem.h"

namespace {

SOCKET ToSocket(aSocketHandle handle)
{
    return static_cast<SOCKET>(handle);
}

// False for text that is no IPv4 address: inet_addr's failure value would otherwise become the
// broadcast address 255.255.255.255, which no caller ever means.
bool MakeAddress(const char* ip, unsigned short port, sockaddr_in& address, int& error)
{
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(ip);
    address.sin_port = htons(port);
    if (address.sin_addr.s_addr != INADDR_NONE)
        return true;
    error = aSocketAddressNotAvailable;
    return false;
}

void WriteDotted(const in_addr& address, char (&ip)[aSocketAddress::IPSize])
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(ip, sizeof(ip), "%hu.%hu.%hu.%hu", static_cast<unsigned short>(bytes[0]),
                  static_cast<unsigned short>(bytes[1]), static_cast<unsigned short>(bytes[2]),
                  static_cast<unsigned short>(bytes[3]));
}

// Calls without a socket fail as Windows does for an invalid handle.
bool CheckHandle(aSocketHandle handle, int& error)
{
    if (handle != 0)
        return true;
    error = aSocketNotSocket;
    return false;
}

// Windows' shutdown does not end a connect that another thread waits in, so ShutDown notes the
// socket here and Connect, which waits in short steps, gives up when it finds it. A socket stays
// noted until it is closed (its handle may then be given to a new socket).
class InterruptedSockets {
public:
    void Note(aSocketHandle handle)
    {
        Locked lock;
        if (Find(handle) < 0 && m_count < Capacity)
            m_handles[m_count++] = handle; // when full, a connect runs to the system's time-out
    }

    bool Contains(aSocketHandle handle)
    {
        Locked lock;
        return Find(handle) >= 0;
    }

    void Forget(aSocketHandle handle)
    {
        Locked lock;
        int index = Find(handle);
        if (index >= 0)
            m_handles[index] = m_handles[--m_count];
    }

private:
    static const int Capacity = 64;

    class Locked {
    public:
        Locked() { EnterCriticalSection(&Section()); }
        ~Locked() { LeaveCriticalSection(&Section()); }
    };

    // Made on first use and never deleted, so that sockets may close during static teardown.
    static CRITICAL_SECTION& Section()
    {
        static CRITICAL_SECTION section;
        static const bool ready = (InitializeCriticalSection(&section), true);
        (void)ready;
        return section;
    }

    int Find(aSocketHandle handle) const
    {
        for (int i = 0; i < m_count; ++i) {
            if (m_handles[i] == handle)
                return i;
        }
        return -1;
    }

    aSocketHandle m_handles[Capacity] = {};
    int m_count = 0;
};

InterruptedSockets g_interrupted;

// How long Connect waits at a time before it looks whether the socket was interrupted.
const long ConnectStepMicroseconds = 20000;

void SetBlocking(SOCKET socket, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}

// Waits for a connect under way: 1 connected, 0 not yet, -1 failed with the error stored.
int WaitForConnectStep(SOCKET socket, int& error)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval step = {0, ConnectStepMicroseconds};
    int ready = select(0, nullptr, &writable, &failed, &step);
    if (ready == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    if (FD_ISSET(socket, &failed)) {
        // Windows reports a connect that failed through the error set.
        int code = 0;
        int length = sizeof(code);
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
        error = code != 0 ? code : aSocketRefused;
        return -1;
    }
    return FD_ISSET(socket, &writable) ? 1 : 0;
}

// Blocks like a plain connect, but waits without blocking in short steps, so that ShutDown from
// another thread ends it at once (a reset, as on other platforms; 10004 when the caller's flag says
// so) and a limit (negative: none) ends it as timed out. The socket is blocking again afterwards
// (sockets connect right after they are made, blocking).
bool ConnectSteps(aSocketHandle handle, const char* ip, unsigned short port, long long limitMilliseconds,
                  const std::atomic<bool>* interrupted, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    SOCKET socket = ToSocket(handle);
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return false;
    SetBlocking(socket, false);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limitMilliseconds < 0 ? 0 : limitMilliseconds);
    int state = 1;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = WSAGetLastError();
        state = error == WSAEWOULDBLOCK ? 0 : -1;
    }
    while (state == 0) {
        if (interrupted && interrupted->load(std::memory_order_acquire)) {
            error = aSocketInterrupted;
            state = -1;
            break;
        }
        if (g_interrupted.Contains(handle)) {
            error = aSocketReset;
            state = -1;
            break;
        }
        if (limitMilliseconds >= 0 && GetTickCount64() >= deadline) {
            error = aSocketTimedOut;
            state = -1;
            break;
        }
        state = WaitForConnectStep(socket, error);
    }
    SetBlocking(socket, true);
    return state == 1;
}

} // namespace

int aSocketMapSystemError(int systemError)
{
    return systemError; // already a Windows Sockets number
}

namespace aSocketSystem {

void StartLibrary()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

void ReleaseLibrary()
{
    WSACleanup();
}

bool Open(int type, aSocketHandle& handle, int& error)
{
    SOCKET opened = type == 1 ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (opened == INVALID_SOCKET) {
        error = WSAGetLastError();
        return false;
    }
    handle = static_cast<aSocketHandle>(opened);
    return true;
}

void Close(aSocketHandle handle)
{
    if (handle == 0)
        return;
    shutdown(ToSocket(handle), SD_BOTH);
    closesocket(ToSocket(handle));
    g_interrupted.Forget(handle);
}

void ShutDown(aSocketHandle handle)
{
    if (handle == 0)
        return;
    g_interrupted.Note(handle);
    shutdown(ToSocket(handle), SD_BOTH);
}

void ShutDownSending(aSocketHandle handle)
{
    if (handle != 0)
        shutdown(ToSocket(handle), SD_SEND);
}

bool Connect(aSocketHandle handle, const char* ip, unsigned short port, int& error)
{
    return ConnectSteps(handle, ip, port, -1, nullptr, error);
}

bool ConnectWithin(aSocketHandle handle, const char* ip, unsigned short port, long long limitMilliseconds,
                   const std::atomic<bool>& interrupted, int& error)
{
    return ConnectSteps(handle, ip, port, limitMilliseconds, &interrupted, error);
}

// Windows binds a listener beside connections that linger in TIME_WAIT by itself; SO_REUSEADDR
// would also let it take a port that another socket listens on, so reuseAddress needs nothing here.
bool Bind(aSocketHandle handle, const char* ip, unsigned short port, bool, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return false;
    if (bind(ToSocket(handle), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

bool Listen(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (listen(ToSocket(handle), SOMAXCONN) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

bool SetNonBlocking(aSocketHandle handle, bool nonBlocking, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    u_long value = nonBlocking ? 1 : 0;
    if (ioctlsocket(ToSocket(handle), FIONBIO, &value) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

bool SetNoDelay(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    BOOL on = TRUE;
    if (setsockopt(ToSocket(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

bool SetSendBufferSize(aSocketHandle handle, int bytes, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (setsockopt(ToSocket(handle), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes)) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

bool SetReceiveBufferSize(aSocketHandle handle, int bytes, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (setsockopt(ToSocket(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof(bytes)) != 0) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

int GetSendBufferSize(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    int bytes = 0;
    int length = sizeof(bytes);
    if (getsockopt(ToSocket(handle), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&bytes), &length) != 0) {
        error = WSAGetLastError();
        return -1;
    }
    return bytes;
}

bool Accept(aSocketHandle handle, aSocketHandle& accepted, char (&peerIP)[aSocketAddress::IPSize],
            unsigned short& peerPort, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    sockaddr_in peer;
    int length = sizeof(peer);
    std::memset(&peer, 0, sizeof(peer));
    SOCKET socket = accept(ToSocket(handle), reinterpret_cast<sockaddr*>(&peer), &length);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return false;
    }
    accepted = static_cast<aSocketHandle>(socket);
    WriteDotted(peer.sin_addr, peerIP);
    peerPort = ntohs(peer.sin_port);
    return true;
}

// Windows has no per-process limit of descriptors that a reserve would get around.
void HoldReserveDescriptor() {}

bool AcceptAndClose(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    SOCKET socket = accept(ToSocket(handle), nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return false;
    }
    closesocket(socket);
    return true;
}

int WaitReadable(aSocketHandle handle, long waitMicroseconds, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    if (waitMicroseconds < 0) {
        error = aSocketInvalidArgument;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ToSocket(handle), &readable);
    timeval timeout;
    timeout.tv_sec = waitMicroseconds / 1000000;
    timeout.tv_usec = waitMicroseconds % 1000000;
    // The first argument is ignored by Windows Sockets.
    int ready = select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    // Readable also covers a close or an error of the peer: the following read reports them.
    return ready > 0 ? 1 : 0;
}

int Receive(aSocketHandle handle, char* buffer, int size, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    int received = recv(ToSocket(handle), buffer, size, 0);
    if (received == SOCKET_ERROR)
        error = WSAGetLastError();
    return received;
}

int Send(aSocketHandle handle, const char* data, int length, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    int sent = send(ToSocket(handle), data, length, 0);
    if (sent == SOCKET_ERROR)
        error = WSAGetLastError();
    return sent;
}

int ReceiveFrom(aSocketHandle handle, char* buffer, int size, char (&senderIP)[aSocketAddress::IPSize],
                unsigned short& senderPort, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    sockaddr_in sender;
    int length = sizeof(sender);
    std::memset(&sender, 0, sizeof(sender));
    int received = recvfrom(ToSocket(handle), buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (received == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    WriteDotted(sender.sin_addr, senderIP);
    senderPort = ntohs(sender.sin_port);
    return received;
}

int SendTo(aSocketHandle handle, const char* ip, unsigned short port, const char* data, int length, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return -1;
    int sent = sendto(ToSocket(handle), data, length, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (sent == SOCKET_ERROR)
        error = WSAGetLastError();
    return sent;
}

bool ParseDotted(const char* text, char (&ip)[aSocketAddress::IPSize])
{
    unsigned long parsed = inet_addr(text);
    if (parsed == INADDR_NONE)
        return false;
    in_addr address;
    address.s_addr = parsed;
    WriteDotted(address, ip);
    return true;
}

bool LookUpHost(const char* name, char (&ip)[aSocketAddress::IPSize])
{
    // Windows answers an empty name with the local computer's addresses; it names no host here,
    // as on every other platform.
    if (!name || !*name)
        return false;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool usable = found->ai_addr && found->ai_family == AF_INET;
    if (usable)
        WriteDotted(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, ip);
    freeaddrinfo(found);
    return usable;
}

} // namespace aSocketSystem
