// tervanstatus.cpp - follows StatusPort and StatusIP, and answers the status server's snapshot requests.
#include "tervanstatus.h"

#include <memory>

#include "amemory.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervansettings.h"
#include "tervanstatusserver.h"

TervanStatus::TervanStatus()
    : m_exchange(this)
    , m_server(nullptr)
    , m_wantedPort(0)
    , m_openPort(0)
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
    if (m_server && m_exchange.IsWanted())
        PublishSnapshot();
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
    if (m_server) {
        CloseServer();
        LogMessage("Status page closed.");
    }
    if (port != 0)
        OpenServer();
}

void TervanStatus::OpenServer()
{
    m_server = A_NEW TervanStatusServer(m_exchange);
    // The first request then never finds the exchange empty.
    PublishSnapshot();
    int error = aSocketErrorNone;
    unsigned short port = static_cast<unsigned short>(m_wantedPort);
    if (!m_server->Open(m_wantedIP, port, error)) {
        LogMessage("Error: Unable to open the status page on %s:%d; Error: %d", m_wantedIP.GetBuffer(), m_wantedPort,
                   error);
        CloseServer();
        return;
    }
    m_openPort = port;
    LogMessage("Status page on http://%s:%d/", m_wantedIP.GetBuffer(), m_wantedPort);
}

void TervanStatus::CloseServer()
{
    if (m_server)
        m_server->Close();
    A_DELETE(m_server);
    m_server = nullptr;
    m_openPort = 0;
}

void TervanStatus::PublishSnapshot()
{
    m_exchange.Publish(std::make_shared<const TervanStatusSnapshot>(TakeStatusSnapshot()));
}
