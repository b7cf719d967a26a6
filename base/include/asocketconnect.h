// asocketconnect.h - a TCP connect that gives up after a time limit instead of the system's connect time-out.
#pragma once

#include "asocket.h"

// Connects the socket within limitMilliseconds. The blocking connect runs on a worker thread; one
// still running at the limit is interrupted and fails as timed out (10060). Without a worker thread
// the connect blocks as long as the system lets it. On failure `error` holds the error number.
bool aConnectWithin(aSocketTCP& socket, const aSocketAddress& address, long long limitMilliseconds, int& error);
