// tervansettings.cpp - loading, summarising and live reload of "Tervan.cfg".
#include "tervansettings.h"

#include "aplatform.h"
#include "tervanframemanager.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervanmetrics.h"
#include "tervanstatussettings.h"

TervanSettings* g_settings = nullptr;

static const char* const ConfigFileName = "Tervan.cfg";

TervanSettings::TervanSettings()
    : m_reloadCountdown(-1.0f)
    , m_config(aString())
    , m_applied(false)
    , m_loaded(false)
    , m_refusedAtStart(false)
    , m_modificationTicks(0)
    , m_fileSize(0)
    , m_failure(TervanSettingsRefusal::None)
{
    // The empty store gives every key its default, so no field is ever without one; but nobody is
    // let in until the first look has applied a file or, without one, the defaults.
    ReadSettingsFields(m_config, *this);
    AllowFdsIP.Clear();
    g_settings = this;
    SetSettingsFileRefused(false);
    SetLogFileSwitch(&WriteLog); // before the first summary is written
    CheckForReload();
}

// Nothing may read the settings once they are gone; the event log, closed after every object at exit,
// writes what it still holds to the console only.
TervanSettings::~TervanSettings()
{
    if (g_settings == this) {
        g_settings = nullptr;
        SetLogFileSwitch(nullptr);
    }
}

void TervanSettings::Shutdown() {}

void TervanSettings::Frame()
{
    CheckForReload();
}

void TervanSettings::CheckForReload()
{
    if (g_frameManager)
        m_reloadCountdown -= g_frameManager->GetFrameTime();
    if (m_reloadCountdown >= 0.0f)
        return;
    LookAtFile();
    m_reloadCountdown = ReloadInterval;
}

// Loads the file when it is a readable plain file of an acceptable size whose modification time or
// size differs from the loaded one (or none was loaded yet). Anything less keeps the settings: a
// failed look never turns them into the defaults, which would let every address in.
void TervanSettings::LookAtFile()
{
    aFileStatus status{};
    TervanSettingsRefusal refusal = LookAtSettingsFile(ConfigFileName, status);
    if (refusal == TervanSettingsRefusal::None && IsLoadedVersion(status)) {
        m_failure = TervanSettingsRefusal::None;
        SetSettingsFileRefused(false); // the file in use is the one on disk again
        return;
    }
    if (refusal == TervanSettingsRefusal::None)
        refusal = LoadSettingsFile(ConfigFileName, status, m_config);
    if (refusal != TervanSettingsRefusal::None) {
        m_config.Load(aString()); // what was read is not used: its memory goes back at once
        KeepSettings(refusal);
        return;
    }
    if (m_loaded)
        LogMessage("Settings have been changed. Reloading...");
    CountSettingsLoad(!m_loaded, true);
    Reload();
    m_loaded = true;
    m_modificationTicks = status.modificationTicks;
    m_fileSize = status.size;
    m_failure = TervanSettingsRefusal::None;
    SetSettingsFileRefused(false);
}

// Time and size together: an editor that truncates and rewrites within one tick of a coarse clock
// still changes the size.
bool TervanSettings::IsLoadedVersion(const aFileStatus& status) const
{
    return m_loaded && status.modificationTicks == m_modificationTicks && status.size == m_fileSize;
}

void TervanSettings::KeepSettings(TervanSettingsRefusal refusal)
{
    if (!m_applied && refusal != TervanSettingsRefusal::Missing) {
        // A file that is there but refused at start-up gives no settings: the defaults would let every
        // address in, which its AllowFdsIP list may well have been written to prevent.
        if (!m_refusedAtStart)
            LogMessage("Error: %s; Tervan does not start (tervan --check-config shows what is wrong).",
                       DescribeRefusal(refusal, ConfigFileName).c_str());
        m_refusedAtStart = true;
        m_failure = refusal;
        return;
    }
    if (refusal != m_failure) {
        m_failure = refusal;
        CountSettingsLoad(!m_applied, false);
        LogRefusal(refusal);
        SetSettingsFileRefused(m_applied); // no file at start-up is the ordinary case for the defaults
    }
    if (!m_applied) {
        m_config.Load(aString());
        Reload();
    }
}

void TervanSettings::LogRefusal(TervanSettingsRefusal refusal) const
{
    if (refusal == TervanSettingsRefusal::Missing && !m_applied)
        return; // at start-up a missing file is the ordinary case for the defaults
    std::string reason = DescribeRefusal(refusal, ConfigFileName);
    if (refusal == TervanSettingsRefusal::Changing)
        LogMessage("%s; keeping the current settings until the next look.", reason.c_str());
    else
        LogMessage("Error: %s; keeping the current settings.", reason.c_str());
}

void TervanSettings::Reload()
{
    LogProblems();
    TervanFieldsRead read = ReadSettingsFields(m_config, *this);
    LogStatusSettingsRefusals(read.status, read.statusPortText, read.statusIPText, StatusPort, StatusIP);
    IgnoreList.Prepare(IgnoreUsers);
    if (read.everyAddressAllowed)
        LogMessage("Do you really want to prevent all IP from connect to Tervan?");
    LogSummary();
    m_applied = true;
    RequestPassOfEveryObject(); // objects that follow a setting (the status page) see it now
}

// What in the file does not mean what it seems to say, each with its line; the StatusPort and StatusIP
// values that are not taken have their own error lines. A file full of problems costs a bounded number
// of lines: the rest are counted, and `tervan --check-config` lists them all.
void TervanSettings::LogProblems()
{
    unsigned logged = 0;
    unsigned left = 0;
    for (const TervanSettingsProblem& problem : FindSettingsProblems(m_config)) {
        if (problem.loggedByLoad)
            continue;
        if (logged == LoggedProblemLimit) {
            ++left;
            continue;
        }
        LogMessage("%s", DescribeProblem(problem, ConfigFileName).c_str());
        ++logged;
    }
    if (left > 0)
        LogMessage("WARNING: %u more problems of %s are not logged; tervan --check-config lists them all.", left,
                   ConfigFileName);
}

void TervanSettings::LogSummary()
{
    for (const std::string& line : SettingsSummaryLines(*this))
        LogMessage("%s", line.c_str());
}

bool TervanSettings::LookNow(bool& applied, aString& reason)
{
    const bool wasLoaded = m_loaded;
    const long long ticks = m_modificationTicks;
    const long long size = m_fileSize;
    LookAtFile();
    applied = m_failure == TervanSettingsRefusal::None && m_loaded &&
              (!wasLoaded || m_modificationTicks != ticks || m_fileSize != size);
    if (m_failure == TervanSettingsRefusal::None)
        return true;
    if (m_failure == TervanSettingsRefusal::Missing || m_failure == TervanSettingsRefusal::Unreadable)
        reason = aString(ConfigFileName) + aString(" cannot be read");
    else
        reason = aString(DescribeRefusal(m_failure, ConfigFileName).c_str());
    return false;
}
