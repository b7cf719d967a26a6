// asocket.h - IPv4 addresses and sockets: a stream socket with polled accept and receive, and a datagram socket.
#pragma once

#include <atomic>
#include <cstdint>

#include "astring.h"

// A system socket handle; 0 means the object has no socket.
typedef std::uintptr_t aSocketHandle;

// Windows Sockets error numbers; every platform reports its failures with these.
enum aSocketError {
    aSocketErrorNone = -1,
    aSocketInterrupted = 10004,       // WSAEINTR
    aSocketBadHandle = 10009,         // WSAEBADF
    aSocketAccessDenied = 10013,      // WSAEACCES
    aSocketBadAddress = 10014,        // WSAEFAULT
    aSocketInvalidArgument = 10022,   // WSAEINVAL
    aSocketTooManyOpen = 10024,       // WSAEMFILE
    aSocketWouldBlock = 10035,        // WSAEWOULDBLOCK
    aSocketInProgress = 10036,        // WSAEINPROGRESS
    aSocketAlready = 10037,           // WSAEALREADY
    aSocketNotSocket = 10038,         // WSAENOTSOCK
    aSocketNoDestination = 10039,     // WSAEDESTADDRREQ
    aSocketMessageSize = 10040,       // WSAEMSGSIZE
    aSocketWrongProtocol = 10041,     // WSAEPROTOTYPE
    aSocketBadOption = 10042,         // WSAENOPROTOOPT
    aSocketNoProtocol = 10043,        // WSAEPROTONOSUPPORT
    aSocketNotSupported = 10045,      // WSAEOPNOTSUPP
    aSocketNoFamily = 10047,          // WSAEAFNOSUPPORT
    aSocketAddressInUse = 10048,      // WSAEADDRINUSE
    aSocketAddressNotAvailable = 10049, // WSAEADDRNOTAVAIL
    aSocketNetworkDown = 10050,       // WSAENETDOWN
    aSocketNetworkUnreachable = 10051, // WSAENETUNREACH
    aSocketNetworkReset = 10052,      // WSAENETRESET
    aSocketAborted = 10053,           // WSAECONNABORTED
    aSocketReset = 10054,             // WSAECONNRESET
    aSocketNoBuffers = 10055,         // WSAENOBUFS
    aSocketAlreadyConnected = 10056,  // WSAEISCONN
    aSocketNotConnected = 10057,      // WSAENOTCONN
    aSocketShutDown = 10058,          // WSAESHUTDOWN
    aSocketTimedOut = 10060,          // WSAETIMEDOUT
    aSocketRefused = 10061,           // WSAECONNREFUSED
    aSocketHostDown = 10064,          // WSAEHOSTDOWN
    aSocketHostUnreachable = 10065,   // WSAEHOSTUNREACH
};

// The Windows Sockets number for an error number of the platform's socket calls. Numbers without
// an equivalent come back unchanged (they never collide with the codes above).
int aSocketMapSystemError(int systemError);

// One IPv4 endpoint: dotted address text, the host name it came from (if any), and a port.
class aSocketAddress {
public:
    static constexpr unsigned IPSize = 16; // "255.255.255.255" and its terminating zero

    aSocketAddress();
    aSocketAddress(const aString& text, unsigned short port);

    // Takes dotted text as it is; looks anything else up as a host name (IPv4, first address).
    // False when the name cannot be found: the ip is then "255.255.255.255", the name kept as host;
    // every socket call refuses that address (10049) rather than take it for the broadcast address.
    bool Resolve(const aString& text);
    void SetPort(unsigned short port) { m_port = port; }

    // The host if one was looked up, else the dotted text.
    aString GetName() const;
    aString GetIP() const { return aString(m_ip); }
    aString GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }
    unsigned char GetFamily() const { return m_family; }
    const char* GetIPText() const { return m_ip; }

private:
    void SetIP(const char* text);

    unsigned char m_family;
    aString m_host;
    char m_ip[IPSize];
    unsigned short m_port;
};

// What the stream and datagram sockets share: the handle, the mode, the last error and the address.
class aSocketBase {
public:
    // Mode flag: accept never blocks and receive waits at most the time it is given.
    static constexpr int ModePolled = 2;

    explicit aSocketBase(int mode);
    aSocketBase(const aSocketBase&) = delete;
    aSocketBase& operator=(const aSocketBase&) = delete;
    virtual ~aSocketBase();

    // Opens the system socket; false when the object already has one or the system refuses.
    virtual bool Create() = 0;
    // 1 for a stream socket, 2 for a datagram socket.
    virtual int GetType() const = 0;
    // Shuts both directions down and closes the handle; nothing without a handle. The connected
    // flag stays as it was.
    virtual void Close();
    // Shuts both directions down but keeps the handle: a blocking connect or receive of another
    // thread on this socket returns with an error at once, and a connect that has not started yet
    // fails when it starts (10004). Close still releases the handle.
    void Interrupt();
    bool IsInterrupted() const { return m_interrupted.load(std::memory_order_acquire); }
    virtual aString GetName() const { return m_address.GetName(); }
    virtual aString GetIP() const { return m_address.GetIP(); }
    virtual aString GetHost() const { return m_address.GetHost(); }
    virtual unsigned short GetPort() const { return m_address.GetPort(); }

    // The last error code, which is reset to -1 by the call.
    int TakeLastError();
    // The last error code, left in place.
    int PeekLastError() const { return m_lastError; }
    // Stores an error as a failed call would: for a caller that gives up on the socket's behalf (a
    // connect not tried because its server is known not to answer). Returns false.
    bool GiveUp(int error) { return Fail(error); }
    int GetMode() const { return m_mode; }
    bool IsPolled() const { return (m_mode & ModePolled) != 0; }
    bool IsConnected() const { return m_connected.load(std::memory_order_acquire); }
    aSocketHandle GetHandle() const { return m_handle; }
    const aSocketAddress& GetAddress() const { return m_address; }

    // Objects that hold the sockets library now (each object from construction until it closes its
    // handle, or until destruction when it never had one). The library is not released early by an
    // object that closes twice or reopens.
    static int GetLibraryUsers();

protected:
    // Opens a socket of the given type (1 stream, 2 datagram) as this object's handle.
    bool CreateHandle(int type);
    // Takes a handle that the system made elsewhere (accept) as this object's own.
    void AdoptHandle(aSocketHandle handle);
    void SetAddress(const aSocketAddress& address) { m_address = address; }
    void SetConnected() { m_connected.store(true, std::memory_order_release); }
    // Stores the error of a failed call; returns false for the caller's convenience.
    bool Fail(int error);
    // True with a handle; without one it stores why the handle could not be made (10024 when the
    // process had no descriptor left), or 10038 when none was ever asked for, and returns false.
    bool RequireHandle();
    // Waits for readability in polled mode: 1 readable, 0 time-out (buffer cleared), -1 error stored.
    int PollReadable(long waitMicroseconds);
    // Switches the socket to non-blocking calls the first time only; false with the error stored.
    bool EnsureNonBlocking();
    const std::atomic<bool>& InterruptedFlag() const { return m_interrupted; }
    // After a call that leaves the socket blocking again (a connect), the next EnsureNonBlocking switches.
    void ForgetNonBlocking() { m_nonBlocking = false; }

private:
    void HoldLibrary();
    void ReleaseLibrary();

    int m_lastError;
    int m_openError; // why the last Create found no handle; -1 after one that succeeded
    int m_mode;
    aSocketHandle m_handle;
    aSocketAddress m_address;
    std::atomic<bool> m_connected;
    std::atomic<bool> m_interrupted;
    bool m_holdsLibrary;
    bool m_nonBlocking; // switched to non-blocking calls already
};

// A TCP stream socket. The connected flag is atomic: another thread may look at it while one
// thread is inside Connect.
class aSocketTCP : public aSocketBase {
public:
    explicit aSocketTCP(int mode);

    bool Create() override;
    int GetType() const override { return 1; }
    // Blocking connect; the socket's own address record stays as it was.
    virtual bool Connect(const aSocketAddress& address);
    // Connect that gives up after limitMilliseconds (10060, as the system's own time-out) instead of
    // the system's limit (over two minutes where a peer drops attempts). Interrupt ends it too (10004).
    bool ConnectWithin(const aSocketAddress& address, long long limitMilliseconds);

    // Binds to the address and listens with the system's largest backlog. A polled listening socket
    // is made non-blocking here, once.
    bool Listen(const aSocketAddress& address);
    // The next waiting connection as a new socket that the caller owns and deletes, or null with
    // the error stored. In polled mode it never blocks (10035 when nobody waits), and the accepted
    // socket is non-blocking too.
    aSocketTCP* Accept(int mode);
    // Takes the next waiting connection off the backlog and closes it unread, also when the process
    // has no descriptor left for an Accept; false with the error stored when nobody waits.
    bool ShedWaiting();
    // Reads at most size bytes: the count, 0 when the peer closed, -1 on an error. In polled mode
    // it first waits at most waitMicroseconds; when nothing arrives it returns 1 with a zero first
    // byte. The data is not terminated. 0 at once for a missing buffer, size 0 or no connection.
    int Receive(char* buffer, int size, long waitMicroseconds);
    // One send of all the bytes; false at once while not connected. A short write is not retried.
    bool Send(const char* data, int length);
    // Hands the system as many of the bytes as it takes without waiting: the count taken (0 when
    // its buffer is full or the socket is not connected), -1 on an error (stored). The socket stays
    // non-blocking afterwards, which suits polled sockets only: their reads poll first.
    int SendNow(const char* data, int length);
    // Reads what has arrived without waiting: the count, 0 when the peer closed, -1 on an error
    // (stored; 10035 when nothing has arrived). 0 at once for a missing buffer, size 0 or no
    // connection. Leaves the socket non-blocking, like SendNow.
    int ReceiveNow(char* buffer, int size);
    // Ends the sending direction: the peer reads everything sent so far and then the end of the
    // data, while this side can still read (what the peer sends before it closes).
    void ShutDownSending();
    // Sends each write at once rather than holding small ones back while earlier data waits for its
    // acknowledgement (which a peer may delay by tens of milliseconds). False with the error stored.
    bool SetNoDelay();
    // Caps what the system holds for this socket's unsent data at about `bytes` (it may round or
    // double it), instead of letting it grow with the connection (on Linux towards 4 MiB). False
    // with the error stored.
    bool SetSendBufferSize(int bytes);
    // What the system holds at most for unsent data, as it reports it; -1 with the error stored.
    int GetSendBufferSize();
    // The same for received data that is not read yet: the system's window then stays as small,
    // so a peer that sends while it is not read holds little memory at either end.
    bool SetReceiveBufferSize(int bytes);

    // Takes a handle that an earlier image of this process left open (a hand-over) as a new socket
    // that the caller owns: a connected stream to `address` when connected is true, otherwise a
    // listening socket bound to it.
    static aSocketTCP* Adopt(int mode, aSocketHandle handle, const aSocketAddress& address, bool connected);

private:
    aSocketTCP(int mode, aSocketHandle accepted, const aSocketAddress& peer);
    aSocketTCP(int mode, aSocketHandle handle, const aSocketAddress& address, bool connected);
};

// A UDP datagram socket.
class aSocketUDP : public aSocketBase {
public:
    explicit aSocketUDP(int mode);

    bool Create() override;
    int GetType() const override { return 2; }

    bool Bind(const aSocketAddress& address);
    // One datagram into the buffer; the sender's address goes to sender. In polled mode 0 when
    // nothing arrived within the wait, -1 on a failed poll.
    int ReceiveFrom(char* buffer, int size, long waitMicroseconds, aSocketAddress& sender);
    bool SendTo(const aSocketAddress& address, const char* data, int length);
};
