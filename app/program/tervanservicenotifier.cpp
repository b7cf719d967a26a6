// tervanservicenotifier.cpp - the messages of the readiness protocol and when they are sent.
#include "tervanservicenotifier.h"

#include <cstdio>

#include "aplatform.h"
#include "tervanconnection.h"
#include "tervannotify.h"
#include "tervanregistry.h"

// The constructor sets two monotonic deadlines, one for pings and one for the counts. Frame acts
// on them and GetSecondsUntilDue reports the nearer one, while the state changes send their
// message at once. m_ready decides whether Frame may send counts.
TervanServiceNotifier::TervanServiceNotifier()
    : m_watchdogMilliseconds(0)
    , m_nextWatchdog(0)
    , m_nextStatus(0)
    , m_ready(false)
{
    // Pings at half the interval, as the manager asks, so that one late pass does not miss it.
    const long long interval = ServiceWatchdogMicroseconds();
    if (interval > 0) {
        // Dividing by 2000 halves the interval and turns microseconds into milliseconds: 30000000
        // gives 15000.
        m_watchdogMilliseconds = interval / 2000;
        // An interval below 2000 would round to 0, which means no watchdog.
        if (m_watchdogMilliseconds < 1)
            m_watchdogMilliseconds = 1;
    }
    const long long now = aMonotonicMilliseconds();
    m_nextWatchdog = now;
    m_nextStatus = now + StatusIntervalMilliseconds;
}

void TervanServiceNotifier::Frame()
{
    const long long now = aMonotonicMilliseconds();
    if (m_watchdogMilliseconds > 0 && now >= m_nextWatchdog) {
        Send("WATCHDOG=1");
        // Counted from now, not from the missed deadline, so a late pass sends one ping and no
        // burst.
        m_nextWatchdog = now + m_watchdogMilliseconds;
    }
    if (now >= m_nextStatus) {
        // Moved on even while not ready; otherwise GetSecondsUntilDue would keep returning 0.
        m_nextStatus = now + StatusIntervalMilliseconds;
        if (m_ready) {
            const std::string status = CurrentCounts();
            if (status != m_status) {
                m_status = status;
                Send("STATUS=" + status);
            }
        }
    }
}

float TervanServiceNotifier::GetSecondsUntilDue() const
{
    long long due = m_nextStatus;
    if (m_watchdogMilliseconds > 0 && m_nextWatchdog < due)
        due = m_nextWatchdog;
    const long long left = due - aMonotonicMilliseconds();
    return left > 0 ? static_cast<float>(left) / 1000.0f : 0.0f;
}

void TervanServiceNotifier::Ready()
{
    m_ready = true;
    // Remembered here so that Frame does not send the same counts again.
    m_status = CurrentCounts();
    m_nextStatus = aMonotonicMilliseconds() + StatusIntervalMilliseconds;
    Send("READY=1\nSTATUS=" + m_status);
}

void TervanServiceNotifier::NotReady(const char* reason)
{
    m_status = reason;
    Send("STATUS=" + m_status);
}

void TervanServiceNotifier::Reloading()
{
    if (!m_ready)
        return;
    // m_ready stays true, so a status pass before Reloaded replaces this text with the counts.
    m_status = "Reloading Tervan.cfg";
    Send("RELOADING=1\nSTATUS=" + m_status + "\nMONOTONIC_USEC=" + std::to_string(ServiceMonotonicMicroseconds()));
}

void TervanServiceNotifier::Reloaded()
{
    if (m_ready)
        Ready();
}

void TervanServiceNotifier::Stopping()
{
    // Keeps Frame from overwriting the shutdown text with counts; watchdog pings go on.
    m_ready = false;
    m_status = "Shutting down";
    Send("STOPPING=1\nSTATUS=" + m_status);
}

std::string TervanServiceNotifier::CountsText(unsigned gameServers, unsigned linksUp)
{
    // With 32-bit values the longest text has 49 characters, so it fits.
    char text[80];
    std::snprintf(text, sizeof(text), "%u game server%s, %u chat link%s up", gameServers, gameServers == 1 ? "" : "s",
                  linksUp, linksUp == 1 ? "" : "s");
    return text;
}

std::string TervanServiceNotifier::CurrentCounts()
{
    unsigned gameServers = 0;
    unsigned linksUp = 0;
    for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object)) {
        TervanConnection* connection = object->IsDead() ? nullptr : object->AsConnection();
        if (!connection)
            continue;
        // Counted whatever its link state, so linksUp never exceeds gameServers.
        ++gameServers;
        if (connection->GetLinkState() == TervanConnection::LinkState::Up)
            ++linksUp;
    }
    return CountsText(gameServers, linksUp);
}

void TervanServiceNotifier::Send(const std::string& message)
{
    SendServiceNotify(message.c_str());
}
