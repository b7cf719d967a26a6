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

const char* const TervanSettings::DefaultServerPassword = "plumtwigham";
const char* const TervanSettings::DefaultServerListHost = ""; // the chat server itself (ServerIP)
const char* const TervanSettings::DefaultListenIP = "0.0.0.0";
const char* const TervanSettings::DefaultChatHostName = ""; // the chat server's address as connected to
const char* const TervanSettings::DefaultStatusIP = "127.0.0.1";

// Only the single character 0 switches a setting off; any other value, empty or missing, is on.
static bool IsSwitchOn(const aString& value)
{
    return !(value.GetLength() == 1 && value == "0");
}

static const char* YesNo(bool on)
{
    return on ? "Yes" : "No";
}

TervanSettings::TervanSettings()
    : FakePing(true)
    , WriteLog(true)
    , BlockDuplicate(true)
    , ServerListPort(DefaultServerListPort)
    , StatusPort(0)
    , m_reloadCountdown(-1.0f)
    , m_config(aString())
    , m_applied(false)
    , m_loaded(false)
    , m_modificationTicks(0)
    , m_fileSize(0)
    , m_failure(ReadFailure::None)
{
    // The empty store gives every key its default, so no field is ever without one.
    ReadFields();
    AllowFdsIP.Add(aString("*"));
    g_settings = this;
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
    if (!aGetFileStatus(ConfigFileName, status) || !status.isRegular) {
        KeepSettings(ReadFailure::Unreadable);
        return;
    }
    if (status.size > LargestFileSize) {
        KeepSettings(ReadFailure::TooLarge);
        return;
    }
    if (IsLoadedVersion(status)) {
        m_failure = ReadFailure::None;
        return;
    }
    // Opening can still fail: the file went away, it may not be read, or no descriptor is left.
    m_config.Load(aString(ConfigFileName));
    ReadFailure failure = CheckLoadedFile(status);
    if (failure != ReadFailure::None) {
        KeepSettings(failure);
        m_config.Load(aString()); // what was read is not used: its memory goes back at once
        return;
    }
    if (m_loaded)
        LogMessage("Settings have been changed. Reloading...");
    CountSettingsLoad(!m_loaded, true);
    Reload();
    m_loaded = true;
    m_modificationTicks = status.modificationTicks;
    m_fileSize = status.size;
    m_failure = ReadFailure::None;
}

// An editor that truncates the file and writes it anew can be caught in between: the file is then
// empty, cut short, or changes while it is read. Such a file is not used; the next look tries again.
TervanSettings::ReadFailure TervanSettings::CheckLoadedFile(const aFileStatus& before)
{
    if (!m_config.IsLoaded())
        return ReadFailure::Unreadable;
    aFileStatus after{};
    if (!aGetFileStatus(ConfigFileName, after) || after.modificationTicks != before.modificationTicks ||
        after.size != before.size)
        return ReadFailure::Changing;
    if (m_config.IsOverNodeLimit())
        return ReadFailure::TooManyEntries;
    if (!m_config.IsComplete())
        return ReadFailure::Cut;
    if (m_config.GetName(aString("Tervan"), aString()).IsEmpty())
        return ReadFailure::NoSection;
    return ReadFailure::None;
}

// Time and size together: an editor that truncates and rewrites within one tick of a coarse clock
// still changes the size.
bool TervanSettings::IsLoadedVersion(const aFileStatus& status) const
{
    return m_loaded && status.modificationTicks == m_modificationTicks && status.size == m_fileSize;
}

void TervanSettings::KeepSettings(ReadFailure failure)
{
    if (failure != m_failure) {
        m_failure = failure;
        CountSettingsLoad(!m_applied, false);
        LogReadFailure(failure);
    }
    if (!m_applied) {
        m_config.Load(aString());
        Reload();
    }
}

void TervanSettings::LogReadFailure(ReadFailure failure) const
{
    switch (failure) {
    case ReadFailure::TooLarge:
        LogMessage("Error: Tervan.cfg is larger than %d KiB; keeping the current settings.",
                   static_cast<int>(LargestFileSize / 1024));
        break;
    case ReadFailure::TooManyEntries:
        LogMessage("Error: Tervan.cfg holds more than %u entries; keeping the current settings.",
                   aConfigBase::LargestNodeCount);
        break;
    case ReadFailure::Unreadable:
        if (m_applied) // at start-up a missing file is the ordinary case for the defaults
            LogMessage("Error: Unable to read Tervan.cfg; keeping the current settings.");
        break;
    case ReadFailure::Changing:
        LogMessage("Tervan.cfg changed while it was read; keeping the current settings until the next look.");
        break;
    case ReadFailure::Cut:
        LogMessage("Error: Tervan.cfg ends inside a section (cut short or still being written); "
                   "keeping the current settings.");
        break;
    case ReadFailure::NoSection:
        LogMessage("Error: Tervan.cfg has no Tervan section; keeping the current settings.");
        break;
    case ReadFailure::None:
        break;
    }
}

void TervanSettings::Reload()
{
    ReadFields();
    ReadList("Tervan.IgnoreUsers", IgnoreUsers);
    IgnoreList.Prepare(IgnoreUsers);
    ReadList("Tervan.AllowFdsIP", AllowFdsIP);
    ReadList("Tervan.BackupServers", BackupServers);
    if (AllowFdsIP.GetCount() == 0) {
        LogMessage("Do you really want to prevent all IP from connect to Tervan?");
        AllowFdsIP.Add(aString("*"));
    }
    LogSummary();
    m_applied = true;
    RequestPassOfEveryObject(); // objects that follow a setting (the status page) see it now
}

// Reads a key whose empty value means the default as well as a missing one.
static aString ReadTextOrDefault(aTreeConfig& config, const char* key, const char* fallback)
{
    aString value = config.GetValue(aString(key), aString(fallback));
    return value.IsEmpty() ? aString(fallback) : value;
}

void TervanSettings::ReadFields()
{
    ServerIP = m_config.GetValue(aString("Tervan.ServerIP"), aString());
    ServerPassword = m_config.GetValue(aString("Tervan.ServerPassword"), aString(DefaultServerPassword));
    FakePing = IsSwitchOn(m_config.GetValue(aString("Tervan.FakePing"), aString()));
    BlockDuplicate = IsSwitchOn(m_config.GetValue(aString("Tervan.BlockDuplicate"), aString()));
    WriteLog = IsSwitchOn(m_config.GetValue(aString("Tervan.WriteLog"), aString()));

    ServerListHost = ReadTextOrDefault(m_config, "Tervan.ServerListHost", DefaultServerListHost);
    int port = ReadTextOrDefault(m_config, "Tervan.ServerListPort", "").ToInt();
    ServerListPort = (port >= 1 && port <= 65535) ? port : DefaultServerListPort;
    ListenIP = ReadTextOrDefault(m_config, "Tervan.ListenIP", DefaultListenIP);
    ChatHostName = ReadTextOrDefault(m_config, "Tervan.ChatHostName", DefaultChatHostName);
    ReadStatusSettings(ReadTextOrDefault(m_config, "Tervan.StatusPort", "0"),
                       ReadTextOrDefault(m_config, "Tervan.StatusIP", DefaultStatusIP), StatusPort, StatusIP);
}

// A list is a section whose children are one-word lines; its elements are the children's names,
// taken in one walk (looking each one up by its index made long lists load in quadratic time).
void TervanSettings::ReadList(const char* key, aStringArray& list)
{
    m_config.GetChildNames(aString(key), list);
}

void TervanSettings::LogSummary()
{
    LogMessage("------------------------------");
    LogMessage("Current settings:");
    LogMessage("XWIS server IP: %s", ServerIP.IsEmpty() ? "" : ServerIP.GetBuffer());
    LogMessage("Fake ping: %s", YesNo(FakePing));
    LogMessage("Block duplicate: %s", YesNo(BlockDuplicate));
    LogMessage("Write to log: %s", YesNo(WriteLog));
    LogMessage("Users blocked: %d", static_cast<int>(IgnoreUsers.GetCount()));
    LogMessage("Allowed IP items: %d", static_cast<int>(AllowFdsIP.GetCount()));
    LogMessage("------------------------------");
}

bool TervanSettings::LookNow(bool& applied, aString& reason)
{
    const bool wasLoaded = m_loaded;
    const long long ticks = m_modificationTicks;
    const long long size = m_fileSize;
    LookAtFile();
    applied = m_failure == ReadFailure::None && m_loaded &&
              (!wasLoaded || m_modificationTicks != ticks || m_fileSize != size);
    switch (m_failure) {
    case ReadFailure::None:
        return true;
    case ReadFailure::Unreadable:
        reason = "Tervan.cfg cannot be read";
        break;
    case ReadFailure::TooLarge:
        reason = aString::Format("Tervan.cfg is larger than %d KiB", static_cast<int>(LargestFileSize / 1024));
        break;
    case ReadFailure::TooManyEntries:
        reason = aString::Format("Tervan.cfg holds more than %u entries", aConfigBase::LargestNodeCount);
        break;
    case ReadFailure::Changing:
        reason = "Tervan.cfg changed while it was read";
        break;
    case ReadFailure::Cut:
        reason = "Tervan.cfg ends inside a section (cut short or still being written)";
        break;
    case ReadFailure::NoSection:
        reason = "Tervan.cfg has no Tervan section";
        break;
    default:
        reason = "Tervan.cfg was refused (Tervan.log says why)";
        break;
    }
    return false;
}
