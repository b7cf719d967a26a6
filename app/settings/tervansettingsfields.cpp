// tervansettingsfields.cpp - reading the settings' values from a loaded Tervan.cfg, and their summary.
#include "tervansettingsfields.h"

const char* const TervanSettingsFields::DefaultServerPassword = "plumtwigham";
const char* const TervanSettingsFields::DefaultServerListHost = ""; // the chat server itself (ServerIP)
const char* const TervanSettingsFields::DefaultListenIP = "0.0.0.0";
const char* const TervanSettingsFields::DefaultChatHostName = ""; // the chat server's address as connected to
const char* const TervanSettingsFields::DefaultStatusIP = "127.0.0.1";

namespace {

// Reads a key whose empty value means the default as well as a missing one.
aString ReadTextOrDefault(const aTreeConfig& config, const char* key, const char* fallback)
{
    aString value = config.GetValue(aString(key), aString(fallback));
    return value.IsEmpty() ? aString(fallback) : value;
}

// As a C string: the summary has always ended the text at a zero byte.
std::string Text(const aString& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.GetBuffer());
}

const char* YesNo(bool on)
{
    return on ? "Yes" : "No";
}

} // namespace

bool IsSwitchOn(const aString& value)
{
    return !(value.GetLength() == 1 && value == "0");
}

TervanFieldsRead ReadSettingsFields(const aTreeConfig& config, TervanSettingsFields& fields)
{
    TervanFieldsRead read;
    fields.ServerIP = config.GetValue(aString("Tervan.ServerIP"), aString());
    fields.ServerPassword =
        config.GetValue(aString("Tervan.ServerPassword"), aString(TervanSettingsFields::DefaultServerPassword));
    fields.FakePing = IsSwitchOn(config.GetValue(aString("Tervan.FakePing"), aString()));
    fields.BlockDuplicate = IsSwitchOn(config.GetValue(aString("Tervan.BlockDuplicate"), aString()));
    fields.WriteLog = IsSwitchOn(config.GetValue(aString("Tervan.WriteLog"), aString()));

    fields.ServerListHost = ReadTextOrDefault(config, "Tervan.ServerListHost", TervanSettingsFields::DefaultServerListHost);
    int port = ReadTextOrDefault(config, "Tervan.ServerListPort", "").ToInt();
    fields.ServerListPort = (port >= 1 && port <= 65535) ? port : TervanSettingsFields::DefaultServerListPort;
    fields.ListenIP = ReadTextOrDefault(config, "Tervan.ListenIP", TervanSettingsFields::DefaultListenIP);
    fields.ChatHostName = ReadTextOrDefault(config, "Tervan.ChatHostName", TervanSettingsFields::DefaultChatHostName);
    read.statusPortText = ReadTextOrDefault(config, "Tervan.StatusPort", "0");
    read.statusIPText = ReadTextOrDefault(config, "Tervan.StatusIP", TervanSettingsFields::DefaultStatusIP);
    read.status = ReadStatusSettings(read.statusPortText, read.statusIPText, fields.StatusPort, fields.StatusIP);

    // A list is a section whose children are one-word lines; its elements are the children's names,
    // taken in one walk (looking each one up by its index made long lists load in quadratic time).
    config.GetChildNames(aString("Tervan.IgnoreUsers"), fields.IgnoreUsers);
    config.GetChildNames(aString("Tervan.AllowFdsIP"), fields.AllowFdsIP);
    config.GetChildNames(aString("Tervan.BackupServers"), fields.BackupServers);
    if (fields.AllowFdsIP.GetCount() == 0) {
        read.everyAddressAllowed = true;
        fields.AllowFdsIP.Add(aString("*"));
    }
    return read;
}

std::vector<std::string> SettingsSummaryLines(const TervanSettingsFields& fields)
{
    return {
        "------------------------------",
        "Current settings:",
        "XWIS server IP: " + Text(fields.ServerIP),
        std::string("Fake ping: ") + YesNo(fields.FakePing),
        std::string("Block duplicate: ") + YesNo(fields.BlockDuplicate),
        std::string("Write to log: ") + YesNo(fields.WriteLog),
        "Users blocked: " + std::to_string(fields.IgnoreUsers.GetCount()),
        "Allowed IP items: " + std::to_string(fields.AllowFdsIP.GetCount()),
        "------------------------------",
    };
}
