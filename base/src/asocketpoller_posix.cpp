// asocketpoller_posix.cpp - the readiness wait over epoll, woken through an eventfd.
#include "asocketpoller.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

struct aSocketPoller::System {
    int epoll = -1;
    int wake = -1;
    std::unordered_map<int, bool> watched; // descriptor -> in the epoll set (wants something)
    std::vector<epoll_event> ready;
    std::vector<Event> events;
};

namespace {

// Room for this many events at least; the array grows with the number of watched sockets, so that
// one wait reports every ready socket. A smaller array makes the system report the ready sockets by
// turns, over several waits: a socket left out of one wait would wait for a whole pass more than the
// others (a relayed game server has two sockets, so 1,000 of them are 2,000 sockets).
const size_t LeastEventsPerWait = 1024;

unsigned EventMask(bool wantRead, bool wantWrite)
{
    unsigned mask = 0;
    if (wantRead)
        mask |= EPOLLIN | EPOLLRDHUP;
    if (wantWrite)
        mask |= EPOLLOUT;
    return mask;
}

} // namespace

aSocketPoller::aSocketPoller()
    : m_system(new (std::nothrow) System)
{
    if (!m_system)
        return;
    m_system->epoll = epoll_create1(EPOLL_CLOEXEC);
    m_system->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_system->epoll >= 0 && m_system->wake >= 0) {
        epoll_event entry{};
        entry.events = EPOLLIN;
        entry.data.ptr = nullptr;
        epoll_ctl(m_system->epoll, EPOLL_CTL_ADD, m_system->wake, &entry);
    }
    m_system->ready.resize(LeastEventsPerWait);
}

aSocketPoller::~aSocketPoller()
{
    if (!m_system)
        return;
    if (m_system->epoll >= 0)
        close(m_system->epoll);
    if (m_system->wake >= 0)
        close(m_system->wake);
    delete m_system;
}

bool aSocketPoller::IsValid() const
{
    return m_system && m_system->epoll >= 0 && m_system->wake >= 0;
}

// A socket that wants nothing is taken out of the epoll set, since epoll reports a hang-up or an
// error whatever is asked: a connection that stopped reading a peer that has gone would otherwise
// be woken again and again.
bool aSocketPoller::Watch(aSocketHandle handle, void* context, bool wantRead, bool wantWrite, int& error)
{
    if (!IsValid() || handle == 0) {
        error = aSocketNotSocket;
        return false;
    }
    const int descriptor = static_cast<int>(handle);
    const bool wanted = wantRead || wantWrite;
    auto found = m_system->watched.find(descriptor);
    const bool inSet = found != m_system->watched.end() && found->second;
    epoll_event entry{};
    entry.events = EventMask(wantRead, wantWrite);
    entry.data.ptr = context;
    int result = 0;
    if (wanted) {
        result = epoll_ctl(m_system->epoll, inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &entry);
        // The record can be behind the system's set: a descriptor that was closed while registered
        // left the set by itself, and its number may now be another socket's. The set decides.
        if (result != 0 && inSet && errno == ENOENT)
            result = epoll_ctl(m_system->epoll, EPOLL_CTL_ADD, descriptor, &entry);
        else if (result != 0 && !inSet && errno == EEXIST)
            result = epoll_ctl(m_system->epoll, EPOLL_CTL_MOD, descriptor, &entry);
    } else if (inSet) {
        result = epoll_ctl(m_system->epoll, EPOLL_CTL_DEL, descriptor, &entry);
        if (result != 0 && errno == ENOENT)
            result = 0; // out of the set already, which is what was asked
    }
    if (result != 0) {
        error = aSocketMapSystemError(errno);
        // A failed registration leaves nothing behind, neither the record nor an entry with the old
        // context in the set: the caller takes the socket as unregistered and will not forget it,
        // and the next socket with this number must be registered afresh.
        epoll_event unused{};
        epoll_ctl(m_system->epoll, EPOLL_CTL_DEL, descriptor, &unused);
        m_system->watched.erase(descriptor);
        return false;
    }
    m_system->watched[descriptor] = wanted;
    return true;
}

void aSocketPoller::Forget(aSocketHandle handle)
{
    if (!IsValid())
        return;
    auto found = m_system->watched.find(static_cast<int>(handle));
    if (found == m_system->watched.end())
        return;
    if (found->second) {
        epoll_event unused{};
        epoll_ctl(m_system->epoll, EPOLL_CTL_DEL, found->first, &unused);
    }
    m_system->watched.erase(found);
}

int aSocketPoller::Wait(int timeoutMilliseconds)
{
    if (!IsValid())
        return -1;
    m_system->events.clear();
    const size_t room = m_system->watched.size() + 1; // the wake-up descriptor too
    if (m_system->ready.size() < room)
        m_system->ready.resize(room);
    int count = epoll_wait(m_system->epoll, m_system->ready.data(), static_cast<int>(m_system->ready.size()),
                           timeoutMilliseconds < 0 ? -1 : timeoutMilliseconds);
    if (count < 0)
        return errno == EINTR ? 0 : -1; // a signal (a quit request) ends the wait like a wake-up
    for (int i = 0; i < count; ++i) {
        const epoll_event& entry = m_system->ready[static_cast<size_t>(i)];
        if (!entry.data.ptr) { // the wake-up descriptor, the only one registered without a context
            std::uint64_t drained = 0;
            while (read(m_system->wake, &drained, sizeof(drained)) > 0) {
            }
            continue;
        }
        Event event;
        event.context = entry.data.ptr;
        event.readable = (entry.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        event.writable = (entry.events & (EPOLLOUT | EPOLLERR)) != 0;
        event.closing = (entry.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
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
    const std::uint64_t one = 1;
    ssize_t written = write(m_system->wake, &one, sizeof(one));
    (void)written; // a full counter already wakes the wait
}

unsigned aSocketPoller::GetWatchedCount() const
{
    return m_system ? static_cast<unsigned>(m_system->watched.size()) : 0;
}
