// tervansettings.h - the settings object: fields read from "Tervan.cfg", re-read when the file changes.
#pragma once

#include "astring.h"
#include "astringarray.h"
#include "atreeconfig.h"
#include "tervanbase.h"

class TervanSettings : public TervanBase {
public:
    // Publishes g_settings, then loads "Tervan.cfg" at once and logs the summary.
    TervanSettings();
    ~TervanSettings() override;

    void Shutdown() override;
    // Counts down the frame time; every 60 seconds compares the file's time and reloads on a change.
    void Frame() override;
    // The next look at the file.
    float GetSecondsUntilDue() const override { return m_reloadCountdown; }

    // Program constants behind the defaults of the keys that the summary does not show.
    static const char* const DefaultServerPassword;
    static const char* const DefaultServerListHost;
    static constexpr int DefaultServerListPort = 4005;
    static const char* const DefaultListenIP;
    static const char* const DefaultChatHostName;
    static const char* const DefaultStatusIP;

    // Seconds of frame time between two looks at the file.
    static constexpr float ReloadInterval = 60.0f;
    // Stands for a file whose time cannot be read; not above 0, and no readable file has it.
    static constexpr long long UnreadableFileTime = -1;

    // The fields other objects read through g_settings.
    aString ServerIP;
    bool FakePing;
    bool WriteLog;
    bool BlockDuplicate;
    aStringArray IgnoreUsers;
    aStringArray AllowFdsIP;
    aString ServerPassword;

    // Read at every load like the others; not part of the summary.
    aString ServerListHost;
    int ServerListPort;
    aString ListenIP;
    aString ChatHostName;
    // The status server's port (0: off) and local address.
    int StatusPort;
    aString StatusIP;
    // Chat servers tried in turn after ServerIP ("address" or "address:port"; no port: the game
    // server's); empty unless the file lists some.
    aStringArray BackupServers;

private:
    void CheckForReload();
    void Reload(bool readable);
    void ReadFields();
    void ReadList(const char* key, aStringArray& list);
    void LogSummary();

    float m_reloadCountdown;
    aTreeConfig m_config;
    long long m_modificationTime;
};
