// tervanlistener.h - listens on every port of the chat-server list and accepts game servers.
#pragma once

#include <vector>

#include "asocket.h"
#include "astring.h"
#include "avector.h"
#include "tervanbase.h"
#include "tervansocketwatch.h"

struct TervanRelayState;

// Opens one listening port per chat-server port of the server list (in its constructor, once) and
// hands every allowed game server that connects to a new TervanConnection.
class TervanListener;

// The process's listener; null until it exists, not reset at shutdown.
extern TervanListener* g_listener;

class TervanListener : public TervanBase {
public:
    // Fetches the server list from g_settings->ServerListHost and opens the listening ports.
    TervanListener();
    ~TervanListener() override;

    // Deletes every listening socket (closing it) and empties the list.
    void Shutdown() override;
    // Accepts the waiting game servers of every ready port, at most AcceptsPerPass per port; a port
    // with more waiting is served again in the next pass, so a crowd never holds the others up.
    void Frame() override;
    float GetSecondsUntilDue() const override;
    // Accepting is crowd work: the game servers already linked are served between the batches.
    bool IsBulk() const override { return true; }
    static constexpr unsigned AcceptsPerPass = 64;
    // At the descriptor limit with no reserve to turn game servers away with, the ports are not
    // watched for this long: the wait would report them again at once, and the relay would spin.
    static constexpr long long PauseAtLimitMilliseconds = 200;

    // The listening sockets, in the order of the server-list lines that opened them.
    unsigned GetSocketCount() const { return m_sockets.GetCount(); }
    aSocketTCP* GetSocket(unsigned index) const { return m_sockets.Get(index); }

private:
    // The address of ListenIP; false (logged) when it does not resolve.
    static bool ResolveListenAddress(aSocketAddress& address);
    void OpenListeningPorts(const aVector<int>& ports, const aSocketAddress& address);
    void OpenListeningPort(int port, aSocketAddress listenData);

    // True when the port may have more waiting (the bound was reached).
    bool AcceptWaiting(aSocketTCP* listening);
    // False when nothing was waiting (or the accept failed).
    bool AcceptGameServer(aSocketTCP* listening);
    // Out of descriptors: logs it once per episode and sheds the waiting game server.
    void ShedAtDescriptorLimit(aSocketTCP* listening, int error);
    static bool IsAllowedAddress(const aString& address);
    void SetWatching(bool watching);
    // False while the ports are paused; resumes them once the pause is over.
    bool ResumeAfterPause();

    aVector<aSocketTCP*> m_sockets;
    aVector<TervanSocketWatch*> m_watches; // one per listening socket, in the same order
    std::vector<bool> m_moreWaiting;        // per listening socket: the last pass stopped at the bound
    bool m_acceptFailing = false; // an accept failed for want of descriptors, and none succeeded since
    long long m_pausedUntil = 0;  // monotonic milliseconds; 0 while the ports are watched

public:
    // Hand-over to a new program image: the listening sockets as handles with their addresses.
    void ExportState(TervanRelayState& state) const;
    // A listener over listening sockets adopted from an earlier image (the server list is not
    // fetched, no port is opened); it owns them from here on.
    TervanListener(const aVector<aSocketTCP*>& adopted, bool acceptFailing);
};
