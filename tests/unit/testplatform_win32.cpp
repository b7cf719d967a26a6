// testplatform_win32.cpp - platform facts for the tests on Windows.
#include "testplatform.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

const char* const TextModeLineEnd = "\r\n";

bool RunningUnderWine()
{
    // Wine's ntdll exports its version; Windows' does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void SetEnvironmentValue(const char* name, const char* value)
{
    _putenv_s(name, value ? value : ""); // an empty value removes the variable on Windows
}

bool LeaveOutUnderWine(const char* check, const char* reason)
{
    if (!RunningUnderWine())
        return false;
    std::printf("[ LEFT OUT ] %s under Wine: %s\n", check, reason);
    std::fflush(stdout);
    return true;
}
