// tervanstatus.h - the status object: runs the status server as the settings say and feeds it snapshots.
#pragma once

#include "astring.h"
#include "tervanbase.h"
#include "tervanstatusexchange.h"

class TervanStatusServer;

// Lives in the frame registry. Its Frame, on the main thread, opens, moves or closes the status
// server when StatusPort or StatusIP change, and publishes a snapshot when the server asked for one.
class TervanStatus : public TervanBase {
public:
    TervanStatus();
    ~TervanStatus() override;

    void Shutdown() override;
    void Frame() override;

    // The port the status server listens on now; 0 while it is off.
    unsigned short GetOpenPort() const { return m_openPort; }

private:
    void ApplySettings();
    void OpenServer();
    void CloseServer();
    void PublishSnapshot();

    TervanStatusExchange m_exchange;
    TervanStatusServer* m_server;
    // The settings last acted on; a change of either moves the server.
    int m_wantedPort;
    aString m_wantedIP;
    unsigned short m_openPort;
};
