// tervannotify_posix.cpp - systemd's notification protocol spoken directly: a datagram socket of the
// Unix family, each message sent to the address in $NOTIFY_SOCKET.
#include "tervannotify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "tervandecimal.h"

namespace {

int g_socket = -1;
sockaddr_un g_address;
socklen_t g_addressLength = 0;

} // namespace

bool OpenServiceNotify()
{
    if (g_socket >= 0)
        return true;
    const char* name = std::getenv("NOTIFY_SOCKET");
    // A path or an abstract name; other kinds of address (another machine's) are not for a relay.
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    const std::size_t length = std::strlen(name);
    if (length < 2 || length >= sizeof(g_address.sun_path))
        return false;
    std::memset(&g_address, 0, sizeof(g_address));
    g_address.sun_family = AF_UNIX;
    std::memcpy(g_address.sun_path, name, length);
    if (name[0] == '@')
        g_address.sun_path[0] = '\0'; // an abstract name: its length, not a terminating zero, ends it
    g_addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    g_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return g_socket >= 0;
}

void CloseServiceNotify()
{
    if (g_socket >= 0)
        close(g_socket);
    g_socket = -1;
}

bool IsServiceNotifyOpen()
{
    return g_socket >= 0;
}

bool SendServiceNotify(const char* message)
{
    if (g_socket < 0)
        return false;
    ssize_t sent;
    do {
        sent = sendto(g_socket, message, std::strlen(message), MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&g_address), g_addressLength);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

bool SendServiceNotifyWithDescriptor(const char* message, unsigned long long descriptor)
{
    if (g_socket < 0)
        return false;
    iovec text{};
    text.iov_base = const_cast<char*>(message);
    text.iov_len = std::strlen(message);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_name = &g_address;
    header.msg_namelen = g_addressLength;
    header.msg_iov = &text;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    const int handle = static_cast<int>(descriptor);
    std::memcpy(CMSG_DATA(rights), &handle, sizeof(handle));
    ssize_t sent;
    do {
        sent = sendmsg(g_socket, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

long long ServiceWatchdogMicroseconds()
{
    long long interval = 0;
    if (!ParseWholeDecimal(std::getenv("WATCHDOG_USEC"), interval) || interval <= 0)
        return 0;
    // Set when the pings are meant for one process of the service: then only for that one.
    const char* pidText = std::getenv("WATCHDOG_PID");
    long long pid = 0;
    if (pidText && *pidText && (!ParseWholeDecimal(pidText, pid) || pid != static_cast<long long>(getpid())))
        return 0;
    return interval;
}

long long ServiceMonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}
