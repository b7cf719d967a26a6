// asocketconnect.h - TCP connects that give up after a time limit, or at once when the caller asks to stop.
#pragma once

#include <atomic>

#include "asocket.h"

// What a connect to a host given as text came to.
enum aConnectOutcome {
    aConnectDone,       // connected
    aConnectUnresolved, // the host name was not found
    aConnectFailed,     // the connect failed or ran out of time; the error number says which
    aConnectStopped,    // the stop flag was set before the end (error 10004)
};

// Connects the socket within limitMilliseconds. The blocking connect runs on a worker thread; one
// still running at the limit, or when `stop` (if given) is set, is interrupted and fails as timed out
// (10060) or interrupted (10004). Without a worker thread the connect blocks as long as the system
// lets it. On failure `error` holds the error number.
bool aConnectWithin(aSocketTCP& socket, const aSocketAddress& address, long long limitMilliseconds, int& error,
                    const std::atomic<bool>* stop = nullptr);

// Looks the host up (dotted text is taken as it is, without a look-up), then connects as aConnectWithin.
// The caller stops waiting for the look-up when `stop` is set; the system cannot cancel a look-up, so
// one still running is left to finish on its own thread and touches nothing of the caller's.
aConnectOutcome aConnectToHost(aSocketTCP& socket, const aString& host, unsigned short port,
                               long long limitMilliseconds, const std::atomic<bool>& stop, int& error);
