// tervansettings.h - the settings object: fields read from "Tervan.cfg", re-read when the file changes.
#pragma once

#include "astring.h"
#include "astringarray.h"
#include "atreeconfig.h"
#include "tervanbase.h"
#include "tervanignorelist.h"
#include "tervansettingsfields.h"
#include "tervansettingsfile.h"

struct aFileStatus;

class TervanSettings;

// The settings in force; null until they exist.
extern TervanSettings* g_settings;

class TervanSettings : public TervanBase, public TervanSettingsFields {
public:
    // Publishes g_settings, then loads "Tervan.cfg" at once and logs the summary: the file's
    // settings, or the defaults when there is no file. A file that is there but cannot be used (see
    // IsRefusedAtStart) gives no settings at all.
    TervanSettings();
    ~TervanSettings() override;

    void Shutdown() override;
    // Counts down the frame time; every 60 seconds compares the file's time and size and reloads on a
    // change. A file that cannot be read, changes while it is read, ends cut short or has no Tervan
    // section then leaves the settings as they are.
    void Frame() override;
    // The next look at the file.
    float GetSecondsUntilDue() const override { return m_reloadCountdown; }

    // The first look found a Tervan.cfg that it cannot use (one that is there, unlike a missing one):
    // it logged an "Error:" line and set nothing, AllowFdsIP is empty, and the program must not run,
    // since the defaults would let every address in.
    bool IsRefusedAtStart() const { return m_refusedAtStart; }

    // Seconds of frame time between two looks at the file.
    static constexpr float ReloadInterval = 60.0f;
    static constexpr long long LargestFileSize = TervanSettingsLargestFileSize;
    // Problems of a loaded file logged at most; the rest are counted in one line.
    static constexpr unsigned LoggedProblemLimit = 20;

    // IgnoreUsers prepared for look-ups; made again whenever IgnoreUsers is read.
    TervanIgnoreList IgnoreList;

private:
    void CheckForReload();
    void LookAtFile();
    bool IsLoadedVersion(const aFileStatus& status) const;
    void LogRefusal(TervanSettingsRefusal refusal) const;
    // Keeps the settings (the defaults at start-up when there is no file) and logs the refusal once
    // per episode; at start-up a file that is there but refused stops the start instead.
    void KeepSettings(TervanSettingsRefusal refusal);
    // Sets every field from the store and logs the file's problems and the summary.
    void Reload();
    void LogProblems();
    void LogSummary();

    float m_reloadCountdown;
    aTreeConfig m_config;
    bool m_applied;                 // the fields have been set from a store (file or defaults) once
    bool m_loaded;                  // a file has been loaded; its time and size follow
    bool m_refusedAtStart;
    long long m_modificationTicks;  // at the file system's precision
    long long m_fileSize;
    TervanSettingsRefusal m_failure; // of the current refusal episode; None while the file reads

public:
    // Looks at the file now, by the rules of the regular look (which keeps its own schedule). False,
    // with the reason, when the file was refused and the settings kept; otherwise `applied` says
    // whether the file was loaded (false: unchanged since the last load).
    bool LookNow(bool& applied, aString& reason);
};
