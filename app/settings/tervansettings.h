// tervansettings.h - the settings object: fields read from "Tervan.cfg", re-read when the file changes.
#pragma once

#include "astring.h"
#include "astringarray.h"
#include "atreeconfig.h"
#include "tervanbase.h"
#include "tervanignorelist.h"

struct aFileStatus;

class TervanSettings;

// The settings in force; null until they exist.
extern TervanSettings* g_settings;

class TervanSettings : public TervanBase {
public:
    // Fills every field with its default, publishes g_settings, then loads "Tervan.cfg" at once and
    // logs the summary.
    TervanSettings();
    ~TervanSettings() override;

    void Shutdown() override;
    // Counts down the frame time; every 60 seconds compares the file's time and size and reloads on a
    // change. A file that cannot be read, changes while it is read, ends cut short or has no Tervan
    // section then leaves the settings as they are.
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
    // A larger Tervan.cfg is refused: no real configuration comes near it, and loading one costs
    // memory and time in proportion.
    static constexpr long long LargestFileSize = 1024 * 1024;

    // The fields other objects read through g_settings.
    aString ServerIP;
    bool FakePing;
    bool WriteLog;
    bool BlockDuplicate;
    aStringArray IgnoreUsers;
    // IgnoreUsers prepared for look-ups; made again whenever IgnoreUsers is read.
    TervanIgnoreList IgnoreList;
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
    // Why the file could not be loaded at the last look.
    enum class ReadFailure { None, Unreadable, TooLarge, TooManyEntries, Changing, Cut, NoSection };

    void CheckForReload();
    void LookAtFile();
    bool IsLoadedVersion(const aFileStatus& status) const;
    // Whether the store now holds a whole file that did not change while it was read.
    ReadFailure CheckLoadedFile(const aFileStatus& before);
    void LogReadFailure(ReadFailure failure) const;
    // Keeps the settings (the defaults at start-up) and logs the failure once per failure episode.
    void KeepSettings(ReadFailure failure);
    // Sets every field from the store and logs the summary.
    void Reload();
    void ReadFields();
    void ReadList(const char* key, aStringArray& list);
    void LogSummary();

    float m_reloadCountdown;
    aTreeConfig m_config;
    bool m_applied;                 // the fields have been set from a store (file or defaults) once
    bool m_loaded;                  // a file has been loaded; its time and size follow
    long long m_modificationTicks;  // at the file system's precision
    long long m_fileSize;
    ReadFailure m_failure;          // of the current failure episode; None while the file reads

public:
    // Looks at the file now, by the rules of the regular look (which keeps its own schedule). False,
    // with the reason, when the file was refused and the settings kept; otherwise `applied` says
    // whether the file was loaded (false: unchanged since the last load).
    bool LookNow(bool& applied, aString& reason);
};
