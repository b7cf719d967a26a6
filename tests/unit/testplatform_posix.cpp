// testplatform_posix.cpp - platform facts for the tests on POSIX systems.
#include "testplatform.h"

#include <cstdlib>

const char* const TextModeLineEnd = "\n";

bool RunningUnderWine()
{
    return false;
}

void SetEnvironmentValue(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

bool LeaveOutUnderWine(const char*, const char*)
{
    return false;
}
