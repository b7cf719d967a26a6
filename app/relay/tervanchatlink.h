// tervanchatlink.h - a game server's link to the chat server: connect attempts, the server ring, timers, login and replay.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "astring.h"
#include "tervanconnectworker.h"
#include "tervanpeerchannel.h"

struct TervanLinkState;
class TervanLogSource;

// What the chat server is told at every login: the game server's own login values.
struct TervanLoginValues {
    int clientVersion[2] = {0, 0};
    aString nick;
    aString apgar;
    aString serial;
    bool IsComplete() const { return !nick.IsEmpty() && !apgar.IsEmpty() && !serial.IsEmpty(); }
};

// The link's state machine. A connect runs on a worker thread and reports through an atomic; the
// rest runs on the main thread. Timers count seconds of frame time.
class TervanChatLink {
public:
    // Values of the connect report.
    enum ConnectReport {
        ReportNone = 0,      // nothing to act on
        ReportConnected = 1, // the worker connected; the login block is still to be sent
        ReportFailed = -1,   // the worker could not connect
        ReportLoggedIn = 2,  // the login block went out
    };

    static constexpr float ReconnectDelay = 15.0f;
    static constexpr float NeverLinked = -999.0f;
    static constexpr float WatchdogTime = 300.0f;
    static constexpr float WatchdogOff = 99999.0f;
    // A worker gives up at its own limit, look-up included; one that has not reported this long
    // after it started is stuck in a look-up that does not end, and the link gives up on it.
    static constexpr long long ConnectOverdueMilliseconds = TervanConnectWorker::ConnectTimeLimitMilliseconds + 2000;
    static constexpr float KeepAliveInterval = 150.0f;

    explicit TervanChatLink(TervanBase* owner);

    // The time since the connection's last pass counts against the timers that ran during it.
    void AdvanceTimers(float elapsed);
    // The nearest of the link's timers (TervanBase::NoTimer when none runs); readable tells whether
    // held text of the chat server may be handed on.
    float GetSecondsUntilDue(bool loginComplete, bool readable) const;

    // Picks the chat server of this attempt: position 0 of the ring is ServerIP on the game server's
    // port, the backup servers follow. Logs the choice when there are backups.
    void ChooseServer(unsigned short gamePort, const char* nick, TervanLogSource& log);
    const aString& GetServerHost() const { return m_host; }
    unsigned GetRingPosition() const { return m_ringPosition; }
    unsigned short GetServerPort() const { return m_port; }
    // Takes over the worker of this attempt (its socket becomes the link's) and hands it to the
    // connect scheduler: it starts now or waits its turn; a thread that cannot start is reported
    // as a failed connect.
    void BeginAttempt(TervanConnectWorker* worker);
    // On the worker thread.
    void OnConnectFinished(int report);

    // The socket of the current attempt or link; null without one.
    aSocketTCP* GetSocket() const { return m_worker ? m_worker->GetSocket() : nullptr; }
    bool HasSocket() const { return m_worker != nullptr; }
    bool IsConnected() const;
    // Up and logged in: lines may go to the chat server.
    bool IsReady() const;
    int GetConnectReport() const { return m_report.load(); }
    // Frees the thread of a reported attempt once it has ended, rather than when the link is dropped.
    void JoinEndedWorker()
    {
        if (m_worker && m_workerThreadLeft && GetConnectReport() != ReportNone)
            m_workerThreadLeft = !m_worker->JoinEndedThread();
    }
    void SetConnectReport(int report) { m_report.store(report); }
    // The attempt's worker has run past its limit without a report.
    bool IsConnectOverdue(long long nowMilliseconds) const;

    // Once connected: the login block (with the re-join and topic to replay) goes out first, then
    // the replay list is empty.
    void SendLogin(const TervanLoginValues& login, const aString& chatHostName);
    // Lets go of the socket and its worker; what waited for the chat server is dropped.
    void Drop();
    // Drops the link and waits ReconnectDelay before the next attempt.
    void DropAndWaitToReconnect();

    TervanPeerChannel& Channel() { return m_channel; }
    const TervanPeerChannel& Channel() const { return m_channel; }

    // Timers.
    bool WasEverOpened() const { return m_reconnectCountdown > NeverLinked; }
    bool IsReconnectDue() const { return !HasSocket() && WasEverOpened() && m_reconnectCountdown < 0.0f; }
    float GetReconnectCountdown() const { return m_reconnectCountdown; }
    void SetReconnectCountdown(float seconds) { m_reconnectCountdown = seconds; }
    bool IsKeepAliveDue() const { return m_keepAliveCountdown < 0.0f; }
    void RestartKeepAlive() { m_keepAliveCountdown = KeepAliveInterval; }
    float GetWatchdog() const { return m_watchdog; }
    void SetWatchdog(float seconds) { m_watchdog = seconds; }
    // The attempt after a failure or a drop goes to the next server of the ring.
    void MoveToNextServer() { ++m_ringPosition; }

    // What a new login replays: each distinct line once, however many attempts failed.
    void AddReplayLine(const std::string& line);
    unsigned GetReplayCount() const { return static_cast<unsigned>(m_replay.size()); }
    // The last topic the game server set for its own channel, sent again after a re-join.
    void SetLastTopic(const char* text, unsigned length) { m_lastTopic.assign(text, length); }

private:
    float SecondsUntilConnectOverdue() const;

    TervanPeerChannel m_channel;
    std::atomic<int> m_report{ReportNone};
    // The attempt that made the socket (its owner), or null without a link.
    TervanConnectWorker* m_worker = nullptr;
    bool m_workerThreadLeft = false; // the worker's thread has not been freed yet
    aString m_host;
    unsigned short m_port = 0;
    unsigned m_ringPosition = 0;
    float m_reconnectCountdown = NeverLinked;
    // Off until the link logs in (as after a drop): a connect that completes between two checks of one
    // pass must not meet a watchdog that ran down while it was being made.
    float m_watchdog = WatchdogOff;
    // The first TIME line leaves one full interval after the first link is opened.
    float m_keepAliveCountdown = KeepAliveInterval;
    std::vector<std::string> m_replay;
    std::string m_lastTopic;
    std::string m_loginBlock; // reused, so a login costs what it sends

public:
    // Hand-over to a new program image. A link that is up and logged in goes with its socket and
    // timers; one that is still connecting (or connected but not logged in yet) goes as waiting to
    // reconnect at once, as after an outage, since its connect thread does not survive the change.
    void ExportState(TervanLinkState& state) const;
    // What a restart after a crash takes back: the server and what the next login needs, the link
    // as waiting to reconnect at once when it was ever opened (the socket is not carried).
    void ExportSavedValues(TervanLinkState& state) const;
    // Into a link that has nothing yet; socket is the link's adopted socket when state.up, else null.
    void ImportState(const TervanLinkState& state, aSocketTCP* socket);
};
