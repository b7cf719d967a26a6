// tervanservice_posix.cpp - the service options on POSIX: there, the system's service manager runs tervan.
#include "tervanservice.h"

#include <cstdio>

#include "tervancommandline.h"

namespace {

// Answers each Windows service option with a message on stderr and the usage exit status, without
// starting the relay or touching any service. The three entry points differ only in the option
// they name.
int Refuse(const char* option)
{
    std::fprintf(stderr,
                 "tervan: %s is for Windows; here, run tervan from the system's service manager "
                 "(for systemd: the tervan.service unit in the documentation's examples)\n",
                 option);
    return TervanUsageExitCode;
}

} // namespace

int InstallTervanService(const char*)
{
    return Refuse("--install-service");
}

int RemoveTervanService()
{
    return Refuse("--remove-service");
}

int RunTervanService()
{
    return Refuse("--service");
}

const char* ServiceUsageSynopsis()
{
    // Empty rather than null, so it can be printed like any other text.
    return "";
}

const char* ServiceUsageOptions()
{
    return "";
}
