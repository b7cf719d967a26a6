// tervansettingsfields.h - the values that Tervan.cfg sets, read from a loaded store, and their summary.
// The settings object holds them; `tervan --check-config` reads a file into them the same way.
#pragma once

#include <string>
#include <vector>

#include "astring.h"
#include "astringarray.h"
#include "atreeconfig.h"
#include "tervanstatussettings.h"

struct TervanSettingsFields {
    // Program constants behind the defaults of the keys that the summary does not show.
    static const char* const DefaultServerPassword;
    static const char* const DefaultServerListHost;
    static constexpr int DefaultServerListPort = 4005;
    static const char* const DefaultListenIP;
    static const char* const DefaultChatHostName;
    static const char* const DefaultStatusIP;

    // The fields other objects read through g_settings.
    aString ServerIP;
    bool FakePing = true;
    bool WriteLog = true;
    bool BlockDuplicate = true;
    aStringArray IgnoreUsers;
    aStringArray AllowFdsIP;
    aString ServerPassword;

    // Read at every load like the others; not part of the summary.
    aString ServerListHost;
    int ServerListPort = DefaultServerListPort;
    aString ListenIP;
    aString ChatHostName;
    // The status server's port (0: off) and local address.
    int StatusPort = 0;
    aString StatusIP;
    // Chat servers tried in turn after ServerIP ("address" or "address:port"; no port: the game
    // server's); empty unless the file lists some.
    aStringArray BackupServers;
};

// What a read of the fields leaves for its caller to report.
struct TervanFieldsRead {
    StatusSettingsRefusals status; // StatusPort or StatusIP kept their values: their texts were not valid
    aString statusPortText;
    aString statusIPText;
    bool everyAddressAllowed = false; // no AllowFdsIP list: "*" stands in for it
};

// Sets every field from the store; a missing key (and an empty store) gives the default. StatusPort
// and StatusIP keep their values when the store's texts are not valid; an empty AllowFdsIP list
// becomes "*".
TervanFieldsRead ReadSettingsFields(const aTreeConfig& config, TervanSettingsFields& fields);

// The lines of the settings summary ("Current settings:" ... "Allowed IP items: n"), without the
// password, as the log shows them.
std::vector<std::string> SettingsSummaryLines(const TervanSettingsFields& fields);

// Only the single character 0 switches a setting off; any other value, empty or missing, is on.
bool IsSwitchOn(const aString& value);
