// tervannotify_win32.cpp - Windows has no such socket: its service manager learns the service's state
// from SetServiceStatus (tervanservice_win32.cpp), so there is nothing to open or send.
#include "tervannotify.h"

bool OpenServiceNotify()
{
    return false;
}

void CloseServiceNotify() {}

bool IsServiceNotifyOpen()
{
    return false;
}

bool SendServiceNotify(const char*)
{
    return false;
}

bool SendServiceNotifyWithDescriptor(const char*, unsigned long long)
{
    return false;
}

long long ServiceWatchdogMicroseconds()
{
    return 0;
}

long long ServiceMonotonicMicroseconds()
{
    return 0;
}
