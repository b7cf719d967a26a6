// tervanlistener.cpp - the listening ports opened from the server list and the accept step of each pass.
#include "tervanlistener.h"

#include <algorithm>

#include "tervanloop.h"

#include "amemory.h"
#include "aplatform.h"
#include "tervanconnection.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervanserverlist.h"
#include "tervansettings.h"

TervanListener* g_listener = nullptr;

namespace {

// Listening sockets and game-server sockets never block the frame loop.
const int PolledMode = 2;

} // namespace

TervanListener::TervanListener()
{
    aString reply;
    if (!TervanServerList::Fetch(reply))
        return;
    aVector<int> ports;
    TervanServerList::ChatServerPorts(reply, ports);
    aSocketAddress listenAddress;
    if (!ResolveListenAddress(listenAddress))
        return;
    OpenListeningPorts(ports, listenAddress);
    LogMessage("Ready to accept FDS connections.");
}

TervanListener::~TervanListener()
{
    // Normally Shutdown has emptied the list already; this only matters for a listener that never got it.
    Shutdown();
}

void TervanListener::Shutdown()
{
    for (unsigned i = 0; i < m_watches.GetCount(); ++i)
        A_DELETE(m_watches.Get(i));
    m_watches.Clear();
    for (unsigned i = 0; i < m_sockets.GetCount(); ++i)
        A_DELETE(m_sockets.Get(i));
    m_sockets.Clear();
}

// An address that does not resolve opens nothing: binding the look-up's failure value would listen
// where no game server can reach, with every sign of success.
bool TervanListener::ResolveListenAddress(aSocketAddress& address)
{
    const aString& listenIP = g_settings->ListenIP;
    if (address.Resolve(listenIP))
        return true;
    LogMessage("Error: Unable to resolve ListenIP %s; no game server port is opened.",
               listenIP.GetBuffer() ? listenIP.GetBuffer() : "");
    return false;
}

void TervanListener::OpenListeningPorts(const aVector<int>& ports, const aSocketAddress& address)
{
    for (unsigned i = 0; i < ports.GetCount(); ++i)
        OpenListeningPort(ports.Get(i), address);
}

void TervanListener::OpenListeningPort(int port, aSocketAddress listenData)
{
    // A number outside the port range would wrap around to some unrelated port.
    if (port < 0 || port > 65535) {
        LogMessage("Error: Unable to bind to port %d; Error: %d", port, static_cast<int>(aSocketInvalidArgument));
        return;
    }
    aSocketTCP* socket = A_NEW aSocketTCP(PolledMode);
    listenData.SetPort(static_cast<unsigned short>(port));
    if (socket->Listen(listenData)) {
        m_sockets.Add(socket);
        TervanSocketWatch* watch = A_NEW TervanSocketWatch(this);
        watch->Attach(socket);
        m_watches.Add(watch);
        return;
    }
    int error = socket->TakeLastError();
    LogMessage("Error: Unable to bind to port %d; Error: %d", port, error);
    A_DELETE(socket);
}

void TervanListener::Frame()
{
    m_moreWaiting.resize(m_sockets.GetCount(), false);
    if (!ResumeAfterPause())
        return;
    bool again = false;
    for (unsigned i = 0; i < m_sockets.GetCount(); ++i) {
        if (m_watches.Get(i)->TakeReadable() || m_moreWaiting[i])
            m_moreWaiting[i] = AcceptWaiting(m_sockets.Get(i));
        again = again || m_moreWaiting[i];
    }
    if (again)
        QueueFramePass(this);
}

float TervanListener::GetSecondsUntilDue() const
{
    if (m_pausedUntil == 0)
        return NoTimer;
    const long long left = m_pausedUntil - aMonotonicMilliseconds();
    return static_cast<float>(left > 0 ? left : 0) / 1000.0f;
}

bool TervanListener::ResumeAfterPause()
{
    if (m_pausedUntil == 0)
        return true;
    if (aMonotonicMilliseconds() < m_pausedUntil)
        return false;
    m_pausedUntil = 0;
    SetWatching(true);
    // Whatever waited meanwhile is accepted now: the wait reports only what arrives from here on.
    std::fill(m_moreWaiting.begin(), m_moreWaiting.end(), true);
    return true;
}

void TervanListener::SetWatching(bool watching)
{
    for (unsigned i = 0; i < m_watches.GetCount(); ++i)
        m_watches.Get(i)->SetInterest(watching, false);
}

bool TervanListener::AcceptWaiting(aSocketTCP* listening)
{
    for (unsigned accepted = 0; accepted < AcceptsPerPass; ++accepted) {
        if (!AcceptGameServer(listening))
            return false;
    }
    return true;
}

bool TervanListener::AcceptGameServer(aSocketTCP* listening)
{
    aSocketTCP* accepted = listening->Accept(PolledMode);
    if (!accepted) {
        int error = listening->TakeLastError();
        if (error == aSocketTooManyOpen)
            ShedAtDescriptorLimit(listening, error);
        return false; // nothing waiting, or another failed accept: try again when it is ready
    }
    m_acceptFailing = false;

    unsigned short port = listening->GetPort();
    if (IsAllowedAddress(accepted->GetName())) {
        CountMetric(g_metrics.gameServersAccepted);
        // The connection registers itself and owns the socket from here on; its arrival is the
        // first line of its own source, so that no crowd or flood can keep it out of the log.
        TervanConnection* connection = A_NEW TervanConnection(accepted, port);
        LogEventFrom(connection->GetLogSource(), "Incoming connection on port %d from %s:%u", static_cast<int>(port),
                     accepted->GetIP().GetBuffer(), static_cast<unsigned>(accepted->GetPort()));
        return true;
    }
    LogMessage("Unauthorized connection on port %hu from %s:%hu", port, accepted->GetIP().GetBuffer(),
               accepted->GetPort());
    CountMetric(g_metrics.gameServersRefused);
    accepted->Close();
    A_DELETE(accepted);
    return true;
}

// The system refuses an accept for want of a descriptor whether or not a game server waits (the
// accept loop meets that as soon as the last descriptor is taken). One that waits would be reported
// ready again and again, and would wait for nothing: it is taken off the backlog and closed, and the
// operator hears of it once. When nobody was waiting, nobody was turned away, and nothing is said.
void TervanListener::ShedAtDescriptorLimit(aSocketTCP* listening, int error)
{
    const bool shed = listening->ShedWaiting();
    const bool nobodyWaited = !shed && listening->TakeLastError() == aSocketWouldBlock;
    if (nobodyWaited)
        return;
    if (!m_acceptFailing)
        LogMessage("Error: Unable to accept on port %d; Error: %d", static_cast<int>(listening->GetPort()), error);
    m_acceptFailing = true;
    if (!shed) {
        // No reserve descriptor either (another part of the process holds every one): wait a moment
        // instead of being woken for the same waiting game server again and again.
        m_pausedUntil = aMonotonicMilliseconds() + PauseAtLimitMilliseconds;
        SetWatching(false);
    }
}

// The first pattern of the allowed list that the dotted address matches (ignoring case) admits it.
bool TervanListener::IsAllowedAddress(const aString& address)
{
    const aStringArray& patterns = g_settings->AllowFdsIP;
    for (unsigned i = 0; i < patterns.GetCount(); ++i) {
        if (address.Match(patterns.Get(i), false))
            return true;
    }
    return false;
}
