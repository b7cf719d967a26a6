// asocketpoller_win32.cpp - the readiness wait over WSAPoll, woken by a datagram to a loopback socket of its own.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "asocketpoller.h"

struct aSocketPoller::System {
    bool started = false;
    SOCKET wake = INVALID_SOCKET;
    sockaddr_in wakeAddress{};
    // Entry 0 is the wake-up socket; the others follow in no particular order.
    std::vector<WSAPOLLFD> entries;
    std::vector<SOCKET> sockets; // the socket of each entry, also while the entry is set aside
    std::vector<void*> contexts;
    std::unordered_map<SOCKET, size_t> indexOf;
    std::vector<Event> events;
};

namespace {

SHORT EventMask(bool wantRead, bool wantWrite)
{
    SHORT mask = 0;
    if (wantRead)
        mask |= POLLRDNORM;
    if (wantWrite)
        mask |= POLLWRNORM;
    return mask;
}

// A non-blocking datagram socket on 127.0.0.1 with a port of the system's choosing.
SOCKET OpenWakeSocket(sockaddr_in& address)
{
    SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET)
        return wake;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof(address);
    u_long nonBlocking = 1;
    if (bind(wake, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        closesocket(wake);
        return INVALID_SOCKET;
    }
    return wake;
}

} // namespace

aSocketPoller::aSocketPoller()
    : m_system(new (std::nothrow) System)
{
    if (!m_system)
        return;
    WSADATA data;
    m_system->started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!m_system->started)
        return;
    m_system->wake = OpenWakeSocket(m_system->wakeAddress);
    WSAPOLLFD entry{};
    entry.fd = m_system->wake;
    entry.events = POLLRDNORM;
    m_system->entries.push_back(entry);
    m_system->sockets.push_back(m_system->wake);
    m_system->contexts.push_back(nullptr);
}

aSocketPoller::~aSocketPoller()
{
    if (!m_system)
        return;
    if (m_system->wake != INVALID_SOCKET)
        closesocket(m_system->wake);
    if (m_system->started)
        WSACleanup();
    delete m_system;
}

bool aSocketPoller::IsValid() const
{
    return m_system && m_system->started && m_system->wake != INVALID_SOCKET;
}

// A socket that wants nothing is set aside (WSAPoll skips an entry whose socket is INVALID_SOCKET),
// since a hang-up or an error is reported whatever is asked: a connection that stopped reading a
// peer that has gone would otherwise be woken again and again.
bool aSocketPoller::Watch(aSocketHandle handle, void* context, bool wantRead, bool wantWrite, int& error)
{
    if (!IsValid() || handle == 0) {
        error = WSAENOTSOCK;
        return false;
    }
    const SOCKET socket = static_cast<SOCKET>(handle);
    size_t index;
    auto found = m_system->indexOf.find(socket);
    if (found != m_system->indexOf.end()) {
        index = found->second;
    } else {
        index = m_system->entries.size();
        m_system->indexOf[socket] = index;
        m_system->entries.push_back(WSAPOLLFD{});
        m_system->sockets.push_back(socket);
        m_system->contexts.push_back(nullptr);
    }
    WSAPOLLFD& entry = m_system->entries[index];
    entry.fd = wantRead || wantWrite ? socket : INVALID_SOCKET;
    entry.events = EventMask(wantRead, wantWrite);
    entry.revents = 0;
    m_system->contexts[index] = context;
    return true;
}

// The last entry takes the place of the one that goes, so forgetting costs the same at any size.
void aSocketPoller::Forget(aSocketHandle handle)
{
    if (!IsValid())
        return;
    auto found = m_system->indexOf.find(static_cast<SOCKET>(handle));
    if (found == m_system->indexOf.end())
        return;
    const size_t index = found->second;
    const size_t last = m_system->entries.size() - 1;
    m_system->indexOf.erase(found);
    if (index != last) {
        m_system->entries[index] = m_system->entries[last];
        m_system->sockets[index] = m_system->sockets[last];
        m_system->contexts[index] = m_system->contexts[last];
        m_system->indexOf[m_system->sockets[index]] = index;
    }
    m_system->entries.pop_back();
    m_system->sockets.pop_back();
    m_system->contexts.pop_back();
}

int aSocketPoller::Wait(int timeoutMilliseconds)
{
    if (!IsValid())
        return -1;
    m_system->events.clear();
    int count = WSAPoll(m_system->entries.data(), static_cast<ULONG>(m_system->entries.size()),
                        timeoutMilliseconds < 0 ? -1 : timeoutMilliseconds);
    if (count == SOCKET_ERROR)
        return -1;
    // Every entry is looked at, not only until `count` are found: Wine marks a set-aside entry
    // (INVALID_SOCKET) with revents without counting it, so stopping at the count would skip ready
    // sockets behind it for as long as that entry stays set aside.
    for (size_t i = 0; i < m_system->entries.size(); ++i) {
        WSAPOLLFD& entry = m_system->entries[i];
        const SHORT happened = entry.revents;
        entry.revents = 0;
        if (happened == 0 || entry.fd == INVALID_SOCKET)
            continue;
        if (i == 0) {
            char drained[64];
            while (recv(m_system->wake, drained, sizeof(drained), 0) > 0) {
            }
            continue;
        }
        Event event;
        event.context = m_system->contexts[i];
        event.readable = (happened & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
        event.writable = (happened & (POLLWRNORM | POLLERR)) != 0;
        event.closing = (happened & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        m_system->events.push_back(event);
    }
    return static_cast<int>(m_system->events.size());
}

const aSocketPoller::Event& aSocketPoller::GetEvent(int index) const
{
    return m_system->events[static_cast<size_t>(index)];
}

void aSocketPoller::Wake()
{
    if (!IsValid())
        return;
    const char one = 1;
    sendto(m_system->wake, &one, 1, 0, reinterpret_cast<const sockaddr*>(&m_system->wakeAddress),
           sizeof(m_system->wakeAddress));
}

unsigned aSocketPoller::GetWatchedCount() const
{
    return m_system ? static_cast<unsigned>(m_system->indexOf.size()) : 0;
}
