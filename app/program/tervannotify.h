// tervannotify.h - the service manager's notification socket (systemd's readiness protocol): short
// messages of "NAME=value" lines, one datagram each, to the socket named by $NOTIFY_SOCKET.
#pragma once

// Opens the socket when $NOTIFY_SOCKET names one (a path, or an abstract name starting with '@');
// false when it names none or cannot be used, and every send is then a no-op.
bool OpenServiceNotify();
void CloseServiceNotify();
bool IsServiceNotifyOpen();

// Sends one message ("READY=1", "STATUS=...", several separated by line feeds) without waiting: a
// service manager that does not read must not hold the relay up. False when it was not sent.
bool SendServiceNotify(const char* message);

// Sends one message with a descriptor attached (for the descriptor store: "FDSTORE=1\nFDNAME=...").
// Like SendServiceNotify it never waits; false when it was not sent (the caller tries again later).
bool SendServiceNotifyWithDescriptor(const char* message, unsigned long long descriptor);

// The watchdog interval in microseconds when the service manager asks this process for pings
// ($WATCHDOG_USEC, with $WATCHDOG_PID unset or this process's id); 0 when it asks for none.
long long ServiceWatchdogMicroseconds();

// The system's monotonic clock in microseconds, as the service manager reads MONOTONIC_USEC.
long long ServiceMonotonicMicroseconds();
