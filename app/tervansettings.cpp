// tervansettings.cpp - loading, summarising and live reload of "Tervan.cfg".
#include "tervansettings.h"

#include "afile.h"
#include "aplatform.h"
#include "tervanframemanager.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervanmetrics.h"

static const char* const ConfigFileName = "Tervan.cfg";

const char* const TervanSettings::DefaultServerPassword = "plumtwigham";
const char* const TervanSettings::DefaultServerListHost = ""; // the chat server itself (ServerIP)
const char* const TervanSettings::DefaultListenIP = "0.0.0.0";
const char* const TervanSettings::DefaultChatHostName = ""; // the chat server's address as connected to
const char* const TervanSettings::DefaultStatusIP = "127.0.0.1";

// A file counts as readable when it opens and a first read neither fails nor is refused
// (a directory of that name opens on some systems but cannot be read).
static bool IsReadableFile(const char* name)
{
    aFile file(aString(name), "r");
    if (!file.IsOpen())
        return false;
    char probe;
    file.Read(&probe, 1);
    return !file.HasError();
}

// The file's modification time, or UnreadableFileTime when there is no readable file.
static long long ReadModificationTime()
{
    long long seconds = 0;
    if (!aGetFileModificationTime(ConfigFileName, seconds) || !IsReadableFile(ConfigFileName))
        return TervanSettings::UnreadableFileTime;
    return seconds;
}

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
    : FakePing(false)
    , WriteLog(false)
    , BlockDuplicate(false)
    , ServerListPort(DefaultServerListPort)
    , StatusPort(0)
    , m_reloadCountdown(-1.0f)
    , m_config(aString())
    , m_modificationTime(0)
{
    // The event log reads WriteLog through this pointer while the first summary is written.
    g_settings = this;
    CheckForReload();
}

TervanSettings::~TervanSettings() = default;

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

    long long time = ReadModificationTime();
    if (time != m_modificationTime) {
        if (m_modificationTime > 0)
            LogMessage("Settings have been changed. Reloading...");
        CountSettingsLoad(m_modificationTime == 0, time != UnreadableFileTime);
        Reload(time != UnreadableFileTime);
        m_modificationTime = time;
        RequestPassOfEveryObject(); // objects that follow a setting (the status page) see it now
    }
    m_reloadCountdown = ReloadInterval;
}

void TervanSettings::Reload(bool readable)
{
    // An unreadable file loads as an empty store; reading a directory of that name is not attempted.
    m_config.Load(readable ? aString(ConfigFileName) : aString());
    ReadFields();
    ReadList("Tervan.IgnoreUsers", IgnoreUsers);
    ReadList("Tervan.AllowFdsIP", AllowFdsIP);
    ReadList("Tervan.BackupServers", BackupServers);
    if (AllowFdsIP.GetCount() == 0) {
        LogMessage("Do you really want to prevent all IP from connect to Tervan?");
        AllowFdsIP.Add(aString("*"));
    }
    LogSummary();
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
    int statusPort = ReadTextOrDefault(m_config, "Tervan.StatusPort", "").ToInt();
    StatusPort = (statusPort >= 1 && statusPort <= 65535) ? statusPort : 0;
    StatusIP = ReadTextOrDefault(m_config, "Tervan.StatusIP", DefaultStatusIP);
}

// A list is a section whose children are one-word lines; its elements are the children's names.
void TervanSettings::ReadList(const char* key, aStringArray& list)
{
    list.Clear();
    unsigned count = m_config.GetChildCount(aString(key));
    for (unsigned k = 1; k <= count; ++k)
        list.Add(m_config.GetName(aString::Format("%s[%u]", key, k), aString()));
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
