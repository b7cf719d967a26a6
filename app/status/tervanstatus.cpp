// tervanstatus.cpp - follows StatusPort and StatusIP, and answers the status server's snapshot requests.
#include "tervanstatus.h"

#include <memory>

#include "amemory.h"
#include "tervanframemanager.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervansettings.h"
#include "tervanstatusserver.h"

// Keeps the status server in step with the settings and hands it snapshots through the exchange. A
// frame pass first compares the settings with those last acted on, then counts down to a new
// attempt if the last opening failed, and then takes one slice of a snapshot while one is asked
// for or begun. The constructor already applies the settings, so the server may be open before the
// first pass. The server works on the exchange of this object, so the destructor closes it first.
TervanStatus::TervanStatus()
    : m_exchange(this)
    , m_server(nullptr)
    , m_wantedPort(0)
    , m_openPort(0)
    , m_retryCountdown(-1.0f)
    , m_lastOpenError(aSocketErrorNone)
{
    ApplySettings();
}

TervanStatus::~TervanStatus()
{
    TervanStatus::Shutdown();
}

void TervanStatus::Shutdown()
{
    CloseServer();
}

void TervanStatus::Frame()
{
    ApplySettings();
    RetryOpening();
    if (m_server && (m_exchange.IsWanted() || m_snapshotTaker.IsTaking()))
        TakeSnapshotStep();
}

float TervanStatus::GetSecondsUntilDue() const
{
    return m_retryCountdown >= 0.0f ? m_retryCountdown : NoTimer;
}

// A port that another program held (or an address not yet there) may be free by now.
void TervanStatus::RetryOpening()
{
    if (m_retryCountdown < 0.0f)
        return;
    if (g_frameManager)
        m_retryCountdown -= g_frameManager->GetFrameTime();
    // OpenServer sets the countdown anew either way: negative after a success, a full
    // ReloadInterval after a failure.
    if (m_retryCountdown <= 0.0f)
        OpenServer();
}

void TervanStatus::ApplySettings()
{
    if (!g_settings)
        return;
    int port = g_settings->StatusPort;
    const aString& ip = g_settings->StatusIP;
    if (port == m_wantedPort && ip == m_wantedIP)
        return;
    m_wantedPort = port;
    m_wantedIP = ip;
    // A changed address starts afresh: no old countdown, and its first error is logged even if it
    // equals the last.
    m_retryCountdown = -1.0f;
    m_lastOpenError = aSocketErrorNone;
    if (m_server) {
        CloseServer();
        LogMessage("Status page closed.");
    }
    if (port != 0)
        OpenServer();
}

void TervanStatus::OpenServer()
{
    // m_server is null here: ApplySettings closes a running server first, and a failed attempt
    // closes its own.
    m_server = A_NEW TervanStatusServer(m_exchange);
    // The first request then never finds the exchange empty, yet still asks for a fresh one.
    m_exchange.PublishFallback(std::make_shared<const TervanStatusSnapshot>(TakeStatusSnapshot()));
    int error = aSocketErrorNone;
    unsigned short port = static_cast<unsigned short>(m_wantedPort);
    if (!m_server->Open(m_wantedIP, port, error)) {
        // A port that stays taken gives the same error at each attempt; only the first is logged.
        if (error != m_lastOpenError)
            LogMessage("Error: Unable to open the status page on %s:%d; Error: %d; trying again in %.0f seconds",
                       m_wantedIP.GetBuffer(), m_wantedPort, error,
                       static_cast<double>(TervanSettings::ReloadInterval));
        m_lastOpenError = error;
        CloseServer();
        m_retryCountdown = TervanSettings::ReloadInterval;
        return;
    }
    m_openPort = port;
    m_retryCountdown = -1.0f;
    m_lastOpenError = aSocketErrorNone;
    LogMessage("Status page on http://%s:%d/", m_wantedIP.GetBuffer(), m_wantedPort);
}

void TervanStatus::CloseServer()
{
    if (m_server)
        m_server->Close();
    // Frame takes no step without a server, so a half-made snapshot would otherwise wait for the
    // next one.
    m_snapshotTaker.Cancel();
    A_DELETE(m_server);
    m_server = nullptr;
    m_openPort = 0;
}

void TervanStatus::TakeSnapshotStep()
{
    if (!m_snapshotTaker.Step(TervanStatusSnapshotTaker::ConnectionsPerStep)) {
        QueueFramePass(this); // the rest in the next pass, after what became ready meanwhile
        return;
    }
    m_exchange.Publish(std::make_shared<const TervanStatusSnapshot>(m_snapshotTaker.Finish()));
}
