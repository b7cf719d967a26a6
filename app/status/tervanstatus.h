// tervanstatus.h - the status object: runs the status server as the settings say and feeds it snapshots.
#pragma once

#include "astring.h"
#include "tervanbase.h"
#include "tervanstatusexchange.h"

class TervanStatusServer;

// Lives in the frame registry. Its Frame, on the main thread, opens, moves or closes the status
// server when StatusPort or StatusIP change, tries a port that could not be had again at each
// settings check, and publishes a snapshot when the server asked for one.
class TervanStatus : public TervanBase {
public:
    TervanStatus();
    ~TervanStatus() override;

    void Shutdown() override;
    void Frame() override;
    float GetSecondsUntilDue() const override;

    // The port the status server listens on now; 0 while it is off.
    unsigned short GetOpenPort() const { return m_openPort; }

private:
    void ApplySettings();
    void RetryOpening();
    void OpenServer();
    void CloseServer();
    // Records the next slice of the snapshot asked for; publishes it once whole.
    void TakeSnapshotStep();

    TervanStatusExchange m_exchange;
    TervanStatusSnapshotTaker m_snapshotTaker;
    TervanStatusServer* m_server;
    // The settings last acted on; a change of either moves the server.
    int m_wantedPort;
    aString m_wantedIP;
    unsigned short m_openPort;
    // Seconds until the next attempt while the wanted port could not be opened; negative otherwise.
    float m_retryCountdown;
    // The error of the last failed attempt, logged once until the attempts give another.
    int m_lastOpenError;
};
