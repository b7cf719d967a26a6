// tervanserverlist.h - the start-up query for the list of chat servers and the reading of its reply.
#pragma once

#include "asocket.h"
#include "astring.h"
#include "avector.h"

class aToken;

// Asks the server-list host (g_settings->ServerListHost, or ServerIP when that is empty, on ServerListPort) for the chat servers and
// picks the ports of the chat-server lines out of the reply.
class TervanServerList {
public:
    // The reply is read with at most this many receive calls...
    static constexpr int MaxReplyReceives = 300;
    // ...and for at most this long, so a host that never answers cannot hold start-up.
    static constexpr long long ReplyTimeLimitMilliseconds = 5000;
    // The connect to the server-list host waits at most this long; a host that drops the attempt
    // would otherwise hold start-up for the system's connect time-out, which takes minutes.
    static constexpr long long ConnectTimeLimitMilliseconds = 10000;

    // Sends the request and collects the reply into `reply`; false when the host cannot be found or
    // reached (the reason logged) or when a quit request ended a wait.
    static bool Fetch(aString& reply);
    // Adds the port of every chat-server line of the reply to `ports`, in the order of the lines.
    static void ChatServerPorts(const aString& reply, aVector<int>& ports);

private:
    static aString ListHost();
    static aString Receive(aSocketTCP& wolList);
    static bool HoldsListEnd(const aString& block);
    static bool IsChatServerLine(const aToken& line);
};
