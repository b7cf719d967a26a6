// tervanservicenotifier.h - keeps the service manager told what Tervan does: ready, reloading, stopping,
// how many game servers and chat links it has, and, from the relay thread itself, that it still runs.
#pragma once

#include <string>

#include "tervanbase.h"

// Exists only while the notification socket is open (tervannotify.h). It lives in the frame loop: its
// passes are the relay thread's, so a relay thread that hangs stops the watchdog's pings.
class TervanServiceNotifier : public TervanBase {
public:
    // Reads the watchdog interval that the service manager asks for; sends nothing yet.
    TervanServiceNotifier();

    void Shutdown() override {}
    // Pings the watchdog every half interval, and every second sends the counts when they changed.
    void Frame() override;
    float GetSecondsUntilDue() const override;

    // The listening ports are open: READY=1, with the counts.
    void Ready();
    // Start-up opened no listening port: the reason, and no READY=1 (the manager's start limit ends
    // the run, and its restart tries again).
    void NotReady(const char* reason);
    // Around a reload asked for while ready: RELOADING=1 (with the monotonic time the manager matches
    // reloads by), then READY=1 once the settings are applied or refused.
    void Reloading();
    void Reloaded();
    // The orderly shutdown begins.
    void Stopping();

    // At most one STATUS= update of the counts per this many milliseconds.
    static constexpr long long StatusIntervalMilliseconds = 1000;

    // "2 game servers, 1 chat link up".
    static std::string CountsText(unsigned gameServers, unsigned linksUp);

private:
    // The counts of the live connections now.
    static std::string CurrentCounts();
    void Send(const std::string& message);

    long long m_watchdogMilliseconds; // between two pings; 0: no watchdog
    long long m_nextWatchdog;         // monotonic milliseconds
    long long m_nextStatus;
    bool m_ready;
    std::string m_status; // the STATUS= text last sent
};
