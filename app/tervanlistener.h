// tervanlistener.h - fetches the chat-server list at start-up, listens on every listed port and accepts game servers.
#pragma once

#include "asocket.h"
#include "astring.h"
#include "avector.h"
#include "tervanbase.h"

class aToken;

// Opens one listening port per chat-server port of the server list (in its constructor, once) and
// hands every allowed game server that connects to a new TervanConnection.
class TervanListener : public TervanBase {
public:
    // The server-list reply is read with at most this many receive calls...
    static constexpr int MaxReplyReceives = 300;
    // ...and for at most this long, so a host that never answers cannot hold start-up.
    static constexpr long long ReplyTimeLimitMilliseconds = 5000;
    // The connect to the server-list host waits at most this long; a host that drops the attempt
    // would otherwise hold start-up for the system's connect time-out, which takes minutes.
    static constexpr long long ConnectTimeLimitMilliseconds = 10000;

    // Fetches the server list from g_settings->ServerListHost and opens the listening ports.
    TervanListener();
    ~TervanListener() override;

    // Deletes every listening socket (closing it) and empties the list.
    void Shutdown() override;
    // Accepts at most one waiting game server per listening port.
    void Frame() override;

    // The listening sockets, in the order of the server-list lines that opened them.
    unsigned GetSocketCount() const { return m_sockets.GetCount(); }
    aSocketTCP* GetSocket(unsigned index) const { return m_sockets.Get(index); }

private:
    void FetchServerList();
    aString ReceiveServerList(aSocketTCP& wolList);
    void OpenListeningPorts(const aString& msg);
    void OpenListeningPort(int port);
    static bool IsChatServerLine(const aToken& line);

    void AcceptGameServer(aSocketTCP* listening);
    // Out of descriptors: logs it once per episode and sheds the waiting game server.
    void ShedAtDescriptorLimit(aSocketTCP* listening, int error);
    static bool IsAllowedAddress(const aString& address);

    aVector<aSocketTCP*> m_sockets;
    bool m_acceptFailing = false; // an accept failed for want of descriptors, and none succeeded since
};
