// asocket_posix.cpp - the system socket calls over BSD sockets, with errors as Windows Sockets numbers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <mutex>
#include <shared_mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "aplatform.h"
#include "asocketsystem.h"

namespace {

// Implements the aSocketSystem calls on BSD sockets for the portable socket classes. A typical
// call checks the handle, builds an IPv4 address if it needs one, runs the system function and
// translates errno through ErrorTable, so callers see Windows Sockets numbers on this platform
// too. Handles are plain descriptors with 0 kept for no socket, which ToHandle ensures for new
// ones. Calls that create sockets share a gate with the reserve descriptor, which AcceptAndClose
// gives up for a moment to turn a connection away when the process has no free descriptor left.
struct ErrorPair {
    int system;
    int sockets;
};

// Searched from the top, so the first match wins. EWOULDBLOCK and EAGAIN are the same number on
// many systems; a table tolerates the repeated entry, where a switch would not compile.
const ErrorPair ErrorTable[] = {
    {EINTR, aSocketInterrupted},
    {EBADF, aSocketBadHandle},
    {EACCES, aSocketAccessDenied},
    {EFAULT, aSocketBadAddress},
    {EINVAL, aSocketInvalidArgument},
    {EMFILE, aSocketTooManyOpen},
    {ENFILE, aSocketTooManyOpen}, // the whole system is out of them: Windows has one number for both
    {EWOULDBLOCK, aSocketWouldBlock},
    {EAGAIN, aSocketWouldBlock},
    {EINPROGRESS, aSocketInProgress},
    {EALREADY, aSocketAlready},
    {ENOTSOCK, aSocketNotSocket},
    {EDESTADDRREQ, aSocketNoDestination},
    {EMSGSIZE, aSocketMessageSize},
    {EPROTOTYPE, aSocketWrongProtocol},
    {ENOPROTOOPT, aSocketBadOption},
    {EPROTONOSUPPORT, aSocketNoProtocol},
    {EOPNOTSUPP, aSocketNotSupported},
    {EAFNOSUPPORT, aSocketNoFamily},
    {EADDRINUSE, aSocketAddressInUse},
    {EADDRNOTAVAIL, aSocketAddressNotAvailable},
    {ENETDOWN, aSocketNetworkDown},
    {ENETUNREACH, aSocketNetworkUnreachable},
    {ENETRESET, aSocketNetworkReset},
    {ECONNABORTED, aSocketAborted},
    {ECONNRESET, aSocketReset},
    // Writing to a connection that the peer has gone from: Windows reports that as a reset.
    {EPIPE, aSocketReset},
    {ENOBUFS, aSocketNoBuffers},
    {EISCONN, aSocketAlreadyConnected},
    {ENOTCONN, aSocketNotConnected},
    {ESHUTDOWN, aSocketShutDown},
    {ETIMEDOUT, aSocketTimedOut},
    {ECONNREFUSED, aSocketRefused},
    {EHOSTDOWN, aSocketHostDown},
    {EHOSTUNREACH, aSocketHostUnreachable},
};

// Must run directly after the failing call, since another library call in between may change
// errno.
int LastError()
{
    return aSocketMapSystemError(errno);
}

int ToDescriptor(aSocketHandle handle)
{
    return static_cast<int>(handle);
}

// Descriptor 0 stands for "no socket" in the handle, so a socket that the system numbers 0 (when
// standard input is closed) is moved to a free number above it.
bool ToHandle(int descriptor, aSocketHandle& handle, int& error)
{
    if (descriptor == 0) {
        // F_DUPFD with 1 picks the lowest free descriptor from 1 upwards. If 0 and 1 are in use,
        // the socket moves to 2 and number 0 is closed.
        int moved = fcntl(descriptor, F_DUPFD, 1);
        // The close that follows may overwrite errno, so the error of the duplication is saved
        // first.
        int dupError = errno;
        close(descriptor);
        if (moved < 0) {
            error = aSocketMapSystemError(dupError);
            return false;
        }
        descriptor = moved;
    }
    handle = static_cast<aSocketHandle>(descriptor);
    return true;
}

// False for text that is no IPv4 address: inet_addr's failure value would otherwise become the
// broadcast address 255.255.255.255, which no caller ever means.
bool MakeAddress(const char* ip, unsigned short port, sockaddr_in& address, int& error)
{
    // Clears the padding bytes of the structure as well, so nothing undefined is handed to the
    // system.
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // inet_addr already returns network byte order, while the port has to be converted by htons.
    address.sin_addr.s_addr = inet_addr(ip);
    address.sin_port = htons(port);
    if (address.sin_addr.s_addr != INADDR_NONE)
        return true;
    error = aSocketAddressNotAvailable;
    return false;
}

void WriteDotted(const in_addr& address, char (&ip)[aSocketAddress::IPSize])
{
    // The address is held in network byte order, so its bytes in memory are the four parts from
    // left to right on any processor. The bytes 127, 0, 0, 1 give 127.0.0.1.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(ip, sizeof(ip), "%hu.%hu.%hu.%hu", static_cast<unsigned short>(bytes[0]),
                  static_cast<unsigned short>(bytes[1]), static_cast<unsigned short>(bytes[2]),
                  static_cast<unsigned short>(bytes[3]));
}

// Calls without a socket fail as Windows does for an invalid handle, and never touch descriptor 0.
// How long a time-limited connect waits at a time before it looks at its deadline and interrupt flag.
const long long ConnectStepMilliseconds = 20;

// Sets the error only on failure, so a caller's value survives a valid handle.
bool CheckHandle(aSocketHandle handle, int& error)
{
    if (handle != 0)
        return true;
    error = aSocketNotSocket;
    return false;
}

// The reserve descriptor is closed to take one game server off the backlog at the descriptor limit;
// a socket made on another thread in that moment would take its number, and every later turn-away
// would fail. The process's own sockets are made under a shared hold of this gate, the hand-off
// under an exclusive one.
std::shared_mutex& DescriptorGate()
{
    static std::shared_mutex gate;
    return gate;
}

} // namespace

// A number without an entry is returned unchanged, so callers can also meet plain errno values.
int aSocketMapSystemError(int systemError)
{
    for (const ErrorPair& pair : ErrorTable) {
        if (pair.system == systemError)
            return pair.sockets;
    }
    return systemError;
}

namespace aSocketSystem {

// BSD sockets need no start or release. Both functions exist so that the portable classes can make
// the same calls on every platform.
void StartLibrary()
{
}

void ReleaseLibrary()
{
}

bool Open(int type, aSocketHandle& handle, int& error)
{
    // The shared hold lets several threads open sockets at once, but keeps them out while
    // AcceptAndClose has its reserve number free.
    std::shared_lock<std::shared_mutex> gate(DescriptorGate());
    // Type 1 makes a TCP socket and any other value a UDP socket; the portable classes pass 1 and
    // 2.
    int descriptor = type == 1 ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (descriptor < 0) {
        error = LastError();
        return false;
    }
    return ToHandle(descriptor, handle, error);
}

void Close(aSocketHandle handle)
{
    if (handle == 0)
        return;
    // The shutdown ends the connection itself, even if another descriptor still refers to it;
    // close alone would only give up this number.
    shutdown(ToDescriptor(handle), SHUT_RDWR);
    close(ToDescriptor(handle));
}

// Leaves the descriptor open. Its number therefore cannot be reused while another thread is still
// inside a call on it, and Close has to follow later.
void ShutDown(aSocketHandle handle)
{
    if (handle != 0)
        shutdown(ToDescriptor(handle), SHUT_RDWR); // a connect in progress ends with a reset
}

// The peer reads to the end of the data and then sees a close, while this side can still receive.
void ShutDownSending(aSocketHandle handle)
{
    if (handle != 0)
        shutdown(ToDescriptor(handle), SHUT_WR);
}

bool Connect(aSocketHandle handle, const char* ip, unsigned short port, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return false;
    if (connect(ToDescriptor(handle), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

// A non-blocking connect whose completion is waited for in short steps, so that the deadline and an
// interrupt from another thread are both seen soon.
bool ConnectWithin(aSocketHandle handle, const char* ip, unsigned short port, long long limitMilliseconds,
                   const std::atomic<bool>& interrupted, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    const int descriptor = ToDescriptor(handle);
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return false;
    // The old flags are kept so that the socket leaves this function in the mode it came in with.
    const int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = LastError();
        return false;
    }
    // A deadline on the monotonic clock keeps the total limit right, however many steps or signals
    // divide the wait, and a change of the system time does not move it.
    const long long deadline = aMonotonicMilliseconds() + limitMilliseconds;
    int state = 1; // 1 connected, 0 under way, -1 failed
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect and means that the handshake
        // goes on. A connect that succeeds at once skips the loop, even with a limit of 0.
        state = errno == EINPROGRESS ? 0 : -1;
        if (state < 0)
            error = LastError();
    }
    while (state == 0) {
        const long long left = deadline - aMonotonicMilliseconds();
        // The interrupt is tested before the deadline, so it is the one reported when both have
        // come.
        if (interrupted.load(std::memory_order_acquire)) {
            error = aSocketInterrupted;
            state = -1;
        } else if (left <= 0) {
            error = aSocketTimedOut;
            state = -1;
        } else {
            pollfd entry{descriptor, POLLOUT, 0};
            // The last step is cut to the time left. With a limit of 50 ms the waits are about 20,
            // 20 and 10 ms, and then the deadline ends the loop.
            int ready = poll(&entry, 1, static_cast<int>(left < ConnectStepMilliseconds ? left : ConnectStepMilliseconds));
            // A signal only ends this step early; the loop then looks at the flag and the deadline
            // again.
            if (ready < 0 && errno != EINTR) {
                error = LastError();
                state = -1;
            } else if (ready > 0) {
                int code = 0;
                socklen_t length = sizeof(code);
                // Writable means only that the attempt is over, not that it worked. SO_ERROR holds
                // its result: 0 for a connection, otherwise the errno value of the failure.
                if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
                    code = errno;
                state = code == 0 ? 1 : -1;
                if (code != 0)
                    error = aSocketMapSystemError(code);
            }
        }
    }
    // Runs on success and failure alike. The error was already copied, so this call cannot disturb
    // it.
    fcntl(descriptor, F_SETFL, flags);
    return state == 1;
}

bool Bind(aSocketHandle handle, const char* ip, unsigned short port, bool reuseAddress, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (reuseAddress) {
        int on = 1;
        // Lets a listener bind its port again while old connections on it are still in TIME_WAIT.
        // The result is not tested, because a port that stays unavailable makes the bind below
        // fail.
        setsockopt(ToDescriptor(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return false;
    if (bind(ToDescriptor(handle), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool Listen(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (listen(ToDescriptor(handle), SOMAXCONN) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool SetNonBlocking(aSocketHandle handle, bool nonBlocking, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    int descriptor = ToDescriptor(handle);
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) {
        error = LastError();
        return false;
    }
    // Changes one bit and writes the other flags back as they were read.
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(descriptor, F_SETFL, flags) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool SetNoDelay(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    // Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
    // acknowledged.
    int on = 1;
    if (setsockopt(ToDescriptor(handle), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

// The system may adjust the size it is given. Linux, for example, doubles it and applies its own
// limits, so GetSendBufferSize can return another number than was set here.
bool SetSendBufferSize(aSocketHandle handle, int bytes, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (setsockopt(ToDescriptor(handle), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool SetReceiveBufferSize(aSocketHandle handle, int bytes, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    if (setsockopt(ToDescriptor(handle), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

// Failure is -1, which cannot be mistaken for a size.
int GetSendBufferSize(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    int bytes = 0;
    socklen_t length = sizeof(bytes);
    if (getsockopt(ToDescriptor(handle), SOL_SOCKET, SO_SNDBUF, &bytes, &length) != 0) {
        error = LastError();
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
    socklen_t length = sizeof(peer);
    int descriptor;
    std::shared_lock<std::shared_mutex> gate(DescriptorGate());
    do {
        // accept overwrites length with the size of the peer's address, so it is set again before
        // a retry.
        length = sizeof(peer);
        descriptor = accept(ToDescriptor(handle), reinterpret_cast<sockaddr*>(&peer), &length);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        error = LastError();
        return false;
    }
    if (!ToHandle(descriptor, accepted, error))
        return false;
    WriteDotted(peer.sin_addr, peerIP);
    peerPort = ntohs(peer.sin_port);
    return true;
}

namespace {

// Held while listening sockets exist, and given up only for the moment of AcceptAndClose.
int g_reserveDescriptor = -1;

// The caller must hold the gate exclusively. An existing reserve is kept, and a failed open leaves
// -1, so the next call tries again.
void HoldReserveLocked()
{
    if (g_reserveDescriptor < 0)
        g_reserveDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

void HoldReserveDescriptor()
{
    std::unique_lock<std::shared_mutex> gate(DescriptorGate());
    HoldReserveLocked();
}

bool AcceptAndClose(aSocketHandle handle, int& error)
{
    if (!CheckHandle(handle, error))
        return false;
    std::unique_lock<std::shared_mutex> gate(DescriptorGate());
    if (g_reserveDescriptor >= 0) {
        // Closing the reserve frees one number for the accept below. If the process may have 1024
        // descriptors and all are used, accept would fail; with the reserve gone it gets that
        // place, the connection is closed, and the reserve takes the place again.
        close(g_reserveDescriptor);
        g_reserveDescriptor = -1;
    }
    int descriptor;
    do {
        descriptor = accept(ToDescriptor(handle), nullptr, nullptr);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        error = LastError();
    else
        close(descriptor);
    HoldReserveLocked();
    return descriptor >= 0;
}

// Returns 1 when a read will not wait, 0 when nothing came in time and -1 on an error.
int WaitReadable(aSocketHandle handle, long waitMicroseconds, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    // A negative time would make poll wait without limit once it reaches -1 ms, so it is refused.
    if (waitMicroseconds < 0) {
        error = aSocketInvalidArgument;
        return -1;
    }
    // poll counts in milliseconds: a wait below one millisecond (the relay passes 1) only looks.
    long milliseconds = waitMicroseconds / 1000;
    pollfd entry;
    entry.fd = ToDescriptor(handle);
    entry.events = POLLIN;
    entry.revents = 0;
    // A wait of 1500 microseconds becomes 1 ms, since the division drops the rest. The upper bound
    // matters where long is wider than the int that poll takes.
    int ready = poll(&entry, 1, milliseconds > 0x7fffffffL ? 0x7fffffff : static_cast<int>(milliseconds));
    if (ready < 0 && errno == EINTR)
        return 0; // a signal is no socket error: nothing arrived in this poll
    if (ready < 0) {
        error = LastError();
        return -1;
    }
    // poll reports a closed or invalid descriptor as an event, not as a failure, so it has to be
    // looked for separately.
    if (ready > 0 && (entry.revents & POLLNVAL)) {
        error = aSocketNotSocket;
        return -1;
    }
    // Readable also covers a close or an error of the peer: the following read reports them.
    return ready > 0 ? 1 : 0;
}

// A signal before any data arrived just repeats the call. On a non-blocking socket with nothing
// waiting the result is -1 with aSocketWouldBlock, and 0 means that the peer has finished sending.
int Receive(aSocketHandle handle, char* buffer, int size, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    ssize_t received;
    do {
        received = recv(ToDescriptor(handle), buffer, static_cast<size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        error = LastError();
    return static_cast<int>(received);
}

int Send(aSocketHandle handle, const char* data, int length, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL matters here: without it, writing to a connection the peer has closed
        // raises SIGPIPE, which ends the process by default. With it the call fails with EPIPE,
        // which the table turns into aSocketReset.
        sent = send(ToDescriptor(handle), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        error = LastError();
    return static_cast<int>(sent);
}

int ReceiveFrom(aSocketHandle handle, char* buffer, int size, char (&senderIP)[aSocketAddress::IPSize],
                unsigned short& senderPort, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    sockaddr_in sender;
    socklen_t length = sizeof(sender);
    std::memset(&sender, 0, sizeof(sender));
    ssize_t received = recvfrom(ToDescriptor(handle), buffer, static_cast<size_t>(size), 0,
                                reinterpret_cast<sockaddr*>(&sender), &length);
    if (received < 0) {
        error = LastError();
        return -1;
    }
    // The sender is written only after a successful read, so on failure the caller must not use
    // senderIP or senderPort.
    WriteDotted(sender.sin_addr, senderIP);
    senderPort = ntohs(sender.sin_port);
    return static_cast<int>(received);
}

int SendTo(aSocketHandle handle, const char* ip, unsigned short port, const char* data, int length, int& error)
{
    if (!CheckHandle(handle, error))
        return -1;
    // UDP needs no connection, so the destination is built anew for each datagram.
    sockaddr_in address;
    if (!MakeAddress(ip, port, address, error))
        return -1;
    ssize_t sent = sendto(ToDescriptor(handle), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (sent < 0)
        error = LastError();
    return static_cast<int>(sent);
}

bool ParseDotted(const char* text, char (&ip)[aSocketAddress::IPSize])
{
    in_addr_t parsed = inet_addr(text);
    if (parsed == INADDR_NONE)
        return false;
    in_addr address;
    address.s_addr = parsed;
    WriteDotted(address, ip);
    return true;
}

bool LookUpHost(const char* name, char (&ip)[aSocketAddress::IPSize])
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Only IPv4 results are asked for, since the address buffers and sockaddr_in hold nothing
    // else. Naming one socket type avoids the same address being listed once for each type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool usable = found->ai_addr && found->ai_family == AF_INET;
    // Takes the first result only. The text is copied into ip before freeaddrinfo releases the
    // list it comes from.
    if (usable)
        WriteDotted(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, ip);
    freeaddrinfo(found);
    return usable;
}

} // namespace aSocketSystem
