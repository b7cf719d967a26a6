// asocket.cpp - the platform-independent part of the socket classes.
#include "asocket.h"

#include <atomic>
#include <cstring>

#include "amemory.h"
#include "asocketsystem.h"

namespace {

// Carries IPv4 addresses and TCP or UDP sockets on top of the system calls in aSocketSystem. A
// socket first takes a hold on the library, then creates a handle or adopts one; Close gives up
// both, and handle 0 means there is no socket. Failing system calls fill a local error number,
// which Fail stores until TakeLastError reads and clears it. Polled sockets wait in PollReadable
// before they read, and m_nonBlocking remembers a switch already made. TCP sending and receiving
// first check the connected state, which a successful connect or an accepted peer sets.
const char NoAddress[] = "255.255.255.255";

// Counts sockets that hold the library, not the short start and release pairs in Resolve. It is
// atomic because sockets may be made and destroyed on different threads.
std::atomic<int> g_libraryUsers(0);

// Turns a null buffer into empty text, so that strlen and the address parser get a valid pointer.
const char* TextOf(const aString& text)
{
    const char* bytes = text.GetBuffer();
    return bytes ? bytes : "";
}

} // namespace

// ---- aSocketAddress ----

aSocketAddress::aSocketAddress() : m_family(2), m_port(0)
{
    SetIP(NoAddress);
}

aSocketAddress::aSocketAddress(const aString& text, unsigned short port) : m_family(2), m_port(0)
{
    SetIP(NoAddress);
    Resolve(text);
    m_port = port;
}

// Copies at most IPSize - 1 characters and ends them with a zero, so m_ip is terminated even when
// the text is too long.
void aSocketAddress::SetIP(const char* text)
{
    size_t length = std::strlen(text);
    if (length > IPSize - 1)
        length = IPSize - 1;
    std::memcpy(m_ip, text, length);
    m_ip[length] = '\0';
}

// Tries the text as a numeric address first, which needs no lookup and clears m_host. Other text
// is kept as the host name even when the lookup fails, so GetName can still show what was asked
// for.
bool aSocketAddress::Resolve(const aString& text)
{
    const char* name = TextOf(text);
    char ip[IPSize];
    if (aSocketSystem::ParseDotted(name, ip)) {
        m_host = aString();
        // Dotted text is kept as given; a longer form that the system also reads as an address
        // (leading zeros, hexadecimal parts) is stored as its plain dotted equivalent instead of
        // being cut off.
        SetIP(std::strlen(name) < IPSize ? name : ip);
        return true;
    }

    m_host = text;
    // The lookup takes its own hold on the library, because an address can be resolved while no
    // socket exists.
    aSocketSystem::StartLibrary();
    bool found = aSocketSystem::LookUpHost(name, ip);
    aSocketSystem::ReleaseLibrary();
    SetIP(found ? ip : NoAddress);
    return found;
}

aString aSocketAddress::GetName() const
{
    if (!m_host.IsEmpty())
        return m_host;
    return GetIP();
}

// ---- aSocketBase ----

aSocketBase::aSocketBase(int mode)
    : m_lastError(aSocketErrorNone),
      m_openError(aSocketErrorNone),
      m_mode(mode),
      m_handle(0),
      m_connected(false),
      m_interrupted(false),
      m_holdsLibrary(false),
      m_nonBlocking(false)
{
    HoldLibrary();
}

aSocketBase::~aSocketBase()
{
    // Close releases the library only when there was a handle. The flag tested next therefore
    // tells whether a hold is left, and it prevents a second release.
    aSocketBase::Close();
    if (m_holdsLibrary)
        ReleaseLibrary(); // a socket that never got a handle still started the library
}

int aSocketBase::GetLibraryUsers()
{
    return g_libraryUsers.load();
}

// The flag limits a socket to one hold, however often this is called, so one ReleaseLibrary
// balances it.
void aSocketBase::HoldLibrary()
{
    if (m_holdsLibrary)
        return;
    aSocketSystem::StartLibrary();
    g_libraryUsers.fetch_add(1);
    m_holdsLibrary = true;
}

void aSocketBase::ReleaseLibrary()
{
    if (!m_holdsLibrary)
        return;
    m_holdsLibrary = false;
    g_libraryUsers.fetch_sub(1);
    aSocketSystem::ReleaseLibrary();
}

// Setting the handle to 0 makes a second Close do nothing. The non-blocking mark belongs to the
// old handle and must go with it, or a new handle would be taken for non-blocking while it still
// blocks.
void aSocketBase::Close()
{
    if (m_handle == 0)
        return;
    aSocketSystem::Close(m_handle);
    m_handle = 0;
    m_nonBlocking = false;
    ReleaseLibrary();
}

void aSocketTCP::ShutDownSending()
{
    aSocketSystem::ShutDownSending(GetHandle());
}

void aSocketBase::Interrupt()
{
    // The flag is stored before the shutdown, so that a thread woken by the shutdown already finds
    // it set and reports an interrupt instead of a plain connection error.
    m_interrupted.store(true, std::memory_order_release);
    aSocketSystem::ShutDown(m_handle);
}

int aSocketBase::TakeLastError()
{
    int error = m_lastError;
    m_lastError = aSocketErrorNone;
    return error;
}

// Returns false so that a caller can store the error and leave in one statement.
bool aSocketBase::Fail(int error)
{
    m_lastError = error;
    return false;
}

// Refuses to replace an open handle and leaves the last error as it was in that case. A failure of
// the system is also kept in m_openError, which TakeLastError does not clear.
bool aSocketBase::CreateHandle(int type)
{
    if (m_handle != 0)
        return false;
    HoldLibrary(); // again after a Close released it
    aSocketHandle handle = 0;
    int error = aSocketErrorNone;
    if (!aSocketSystem::Open(type, handle, error)) {
        m_openError = error;
        return Fail(error);
    }
    m_openError = aSocketErrorNone;
    m_handle = handle;
    return true;
}

// Reports why the socket could not be opened rather than just that it is missing. If the
// constructor failed with aSocketTooManyOpen, a later Connect gives that number again, even after
// TakeLastError.
bool aSocketBase::RequireHandle()
{
    if (m_handle != 0)
        return true;
    return Fail(m_openError != aSocketErrorNone ? m_openError : aSocketNotSocket);
}

// The socket owns the handle from here on, and its Close will close it. m_nonBlocking is left
// alone, so in a new object the first EnsureNonBlocking really asks the system.
void aSocketBase::AdoptHandle(aSocketHandle handle)
{
    m_handle = handle;
}

bool aSocketBase::EnsureNonBlocking()
{
    if (m_nonBlocking)
        return true;
    int error = aSocketErrorNone;
    if (!aSocketSystem::SetNonBlocking(m_handle, true, error))
        return Fail(error);
    m_nonBlocking = true;
    return true;
}

// Passes on the three results of WaitReadable: negative for an error, which is stored, 0 for
// nothing yet, and positive when a read will not wait.
int aSocketBase::PollReadable(long waitMicroseconds)
{
    int error = aSocketErrorNone;
    int ready = aSocketSystem::WaitReadable(m_handle, waitMicroseconds, error);
    if (ready < 0)
        Fail(error);
    return ready;
}

// ---- aSocketTCP ----

aSocketTCP::aSocketTCP(int mode) : aSocketBase(mode)
{
    // A constructor returns no result, so a failed Create shows up later through RequireHandle or
    // the stored last error.
    aSocketTCP::Create();
}

aSocketTCP::aSocketTCP(int mode, aSocketHandle accepted, const aSocketAddress& peer) : aSocketBase(mode)
{
    AdoptHandle(accepted);
    SetAddress(peer);
    SetConnected();
}

aSocketTCP::aSocketTCP(int mode, aSocketHandle handle, const aSocketAddress& address, bool connected)
    : aSocketBase(mode)
{
    AdoptHandle(handle);
    SetAddress(address);
    if (connected)
        SetConnected();
}

aSocketTCP* aSocketTCP::Adopt(int mode, aSocketHandle handle, const aSocketAddress& address, bool connected)
{
    return A_NEW aSocketTCP(mode, handle, address, connected);
}

bool aSocketTCP::Create()
{
    return CreateHandle(1);
}

bool aSocketTCP::Connect(const aSocketAddress& address)
{
    if (!RequireHandle())
        return false;
    // An interrupt that came before the connect started is not forgotten (shutting down a socket
    // that is not connecting does nothing on some systems).
    if (IsInterrupted())
        return Fail(aSocketInterrupted);
    int error = aSocketErrorNone;
    bool connected = aSocketSystem::Connect(GetHandle(), address.GetIPText(), address.GetPort(), error);
    ForgetNonBlocking(); // a connect leaves the socket blocking
    if (!connected)
        return Fail(error);
    SetConnected();
    return true;
}

bool aSocketTCP::ConnectWithin(const aSocketAddress& address, long long limitMilliseconds)
{
    if (!RequireHandle())
        return false;
    if (IsInterrupted())
        return Fail(aSocketInterrupted);
    int error = aSocketErrorNone;
    // The interrupt flag itself is passed down, not its value, so the wait can see an Interrupt
    // that another thread makes meanwhile.
    bool connected = aSocketSystem::ConnectWithin(GetHandle(), address.GetIPText(), address.GetPort(),
                                                  limitMilliseconds, InterruptedFlag(), error);
    ForgetNonBlocking();
    // An interrupt ends the wait through the socket's shutdown, which the system may report as a
    // reset, or even as a completed handshake: either way it is no link, and it says interrupted.
    if (IsInterrupted())
        return Fail(aSocketInterrupted);
    if (!connected)
        return Fail(error);
    SetConnected();
    return true;
}

bool aSocketTCP::Listen(const aSocketAddress& address)
{
    if (!RequireHandle())
        return false;
    aSocketSystem::HoldReserveDescriptor(); // for ShedWaiting at the descriptor limit
    int error = aSocketErrorNone;
    if (!aSocketSystem::Bind(GetHandle(), address.GetIPText(), address.GetPort(), true, error))
        return Fail(error);
    if (!aSocketSystem::Listen(GetHandle(), error))
        return Fail(error);
    if (IsPolled() && !EnsureNonBlocking())
        return false;
    // The address is recorded only after bind, listen and the mode switch have all succeeded.
    SetAddress(address);
    return true;
}

// Returns null on failure, with the reason in the listener's last error. In polled mode the
// listener is made non-blocking first, so an empty backlog gives an error at once instead of a
// wait.
aSocketTCP* aSocketTCP::Accept(int mode)
{
    int error = aSocketErrorNone;
    if (IsPolled() && !EnsureNonBlocking())
        return nullptr;

    aSocketHandle accepted = 0;
    char peerIP[aSocketAddress::IPSize];
    unsigned short peerPort = 0;
    if (!aSocketSystem::Accept(GetHandle(), accepted, peerIP, peerPort, error)) {
        Fail(error);
        return nullptr;
    }

    // A polled socket reads only after a poll, and a full send buffer must not stall the caller:
    // the accepted socket is non-blocking in polled mode (on Windows it inherits that from the
    // listener, elsewhere it is set here).
    aSocketAddress peer(aString(peerIP), peerPort);
    aSocketTCP* socket = A_NEW aSocketTCP(mode, accepted, peer);
    if (socket->IsPolled()) {
        socket->EnsureNonBlocking();
        socket->TakeLastError(); // a socket left blocking still works: its reads poll first
    } else {
        int ignored = aSocketErrorNone;
        // The new socket may have inherited non-blocking mode from its listener, and a socket that
        // is not polled relies on reads that wait. A failure here is ignored.
        aSocketSystem::SetNonBlocking(accepted, false, ignored);
    }
    return socket;
}

// Takes one waiting connection off the backlog and closes it at once. True means that one was
// turned away; with nothing waiting it returns false and stores the error.
bool aSocketTCP::ShedWaiting()
{
    // A polled listener stays non-blocking, as Accept left it: switched back, the next accept with
    // nothing waiting would hold the whole relay.
    int error = aSocketErrorNone;
    if (IsPolled()) {
        if (!EnsureNonBlocking())
            return false;
        return aSocketSystem::AcceptAndClose(GetHandle(), error) || Fail(error);
    }
    // A blocking listener is made non-blocking for this one call, so that it never waits.
    if (!aSocketSystem::SetNonBlocking(GetHandle(), true, error))
        return Fail(error);
    bool shed = aSocketSystem::AcceptAndClose(GetHandle(), error);
    int ignored = aSocketErrorNone;
    aSocketSystem::SetNonBlocking(GetHandle(), false, ignored);
    return shed || Fail(error);
}

// A result of 0 means no connection, an unusable buffer or an orderly close by the peer, and -1
// means a stored error.
int aSocketTCP::Receive(char* buffer, int size, long waitMicroseconds)
{
    if (size <= 0 || !buffer || !IsConnected())
        return 0;
    if (IsPolled()) {
        int ready = PollReadable(waitMicroseconds);
        if (ready < 0)
            return -1;
        if (ready == 0) {
            // A quiet poll must not look like a close, which is 0. It is reported as one received
            // byte with the value zero, so a caller sees the same result as for a real single zero
            // byte.
            buffer[0] = '\0';
            return 1;
        }
    }
    int error = aSocketErrorNone;
    int received = aSocketSystem::Receive(GetHandle(), buffer, size, error);
    if (received < 0)
        Fail(error);
    return received;
}

bool aSocketTCP::Send(const char* data, int length)
{
    if (!IsConnected())
        return false;
    // Null data is accepted only together with length 0.
    if (length < 0 || (!data && length > 0))
        return Fail(aSocketBadAddress);
    int error = aSocketErrorNone;
    if (aSocketSystem::Send(GetHandle(), data, length, error) < 0)
        return Fail(error);
    return true;
}

// Sends what fits without waiting and returns that count, which can be less than length; the
// caller keeps the rest. With 1000 bytes to send and room for 300, it returns 300, and a following
// call on a full buffer returns 0.
int aSocketTCP::SendNow(const char* data, int length)
{
    if (!IsConnected())
        return 0;
    if (length < 0 || (!data && length > 0)) {
        Fail(aSocketBadAddress);
        return -1;
    }
    if (length == 0)
        return 0;
    // The socket stays non-blocking after this call, which also affects later calls on it.
    if (!EnsureNonBlocking())
        return -1;
    int error = aSocketErrorNone;
    int sent = aSocketSystem::Send(GetHandle(), data, length, error);
    if (sent >= 0)
        return sent;
    // A full buffer is a normal state here, so it gives 0 and leaves the last error untouched.
    if (error == aSocketWouldBlock)
        return 0;
    Fail(error);
    return -1;
}

bool aSocketTCP::SetNoDelay()
{
    int error = aSocketErrorNone;
    if (!aSocketSystem::SetNoDelay(GetHandle(), error))
        return Fail(error);
    return true;
}

bool aSocketTCP::SetSendBufferSize(int bytes)
{
    int error = aSocketErrorNone;
    if (!aSocketSystem::SetSendBufferSize(GetHandle(), bytes, error))
        return Fail(error);
    return true;
}

bool aSocketTCP::SetReceiveBufferSize(int bytes)
{
    int error = aSocketErrorNone;
    if (!aSocketSystem::SetReceiveBufferSize(GetHandle(), bytes, error))
        return Fail(error);
    return true;
}

int aSocketTCP::GetSendBufferSize()
{
    int error = aSocketErrorNone;
    int bytes = aSocketSystem::GetSendBufferSize(GetHandle(), error);
    if (bytes < 0)
        Fail(error);
    return bytes;
}

// Reads without polling first. When nothing has arrived, the result is -1 with aSocketWouldBlock
// as the last error, unlike SendNow, which turns that case into 0. A result of 0 is still the
// peer's close.
int aSocketTCP::ReceiveNow(char* buffer, int size)
{
    if (size <= 0 || !buffer || !IsConnected())
        return 0;
    if (!EnsureNonBlocking())
        return -1;
    int error = aSocketErrorNone;
    int received = aSocketSystem::Receive(GetHandle(), buffer, size, error);
    if (received < 0)
        Fail(error);
    return received;
}

// ---- aSocketUDP ----

aSocketUDP::aSocketUDP(int mode) : aSocketBase(mode)
{
    aSocketUDP::Create();
}

bool aSocketUDP::Create()
{
    return CreateHandle(2);
}

bool aSocketUDP::Bind(const aSocketAddress& address)
{
    int error = aSocketErrorNone;
    if (!aSocketSystem::Bind(GetHandle(), address.GetIPText(), address.GetPort(), false, error))
        return Fail(error);
    SetAddress(address);
    return true;
}

// In polled mode 0 can mean that no datagram is waiting, but an empty datagram also gives 0. The
// sender is changed only after a successful read.
int aSocketUDP::ReceiveFrom(char* buffer, int size, long waitMicroseconds, aSocketAddress& sender)
{
    if (size <= 0 || !buffer)
        return 0;
    if (IsPolled()) {
        int ready = PollReadable(waitMicroseconds);
        if (ready <= 0)
            return ready;
    }
    int error = aSocketErrorNone;
    char senderIP[aSocketAddress::IPSize];
    unsigned short senderPort = 0;
    int received = aSocketSystem::ReceiveFrom(GetHandle(), buffer, size, senderIP, senderPort, error);
    if (received < 0) {
        Fail(error);
        return received;
    }
    // The text comes from the system in dotted form, so Resolve normally parses it without a
    // lookup and drops an old host name from the caller's object.
    sender.Resolve(aString(senderIP));
    sender.SetPort(senderPort);
    return received;
}

bool aSocketUDP::SendTo(const aSocketAddress& address, const char* data, int length)
{
    if (length < 0 || (!data && length > 0))
        return Fail(aSocketBadAddress);
    int error = aSocketErrorNone;
    if (aSocketSystem::SendTo(GetHandle(), address.GetIPText(), address.GetPort(), data, length, error) < 0)
        return Fail(error);
    return true;
}
