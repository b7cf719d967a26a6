// tervanconnection.h - the relay between one game server and the chat server (one object per game server).
#pragma once

#include <atomic>
#include <cstdint>

#include "asocket.h"
#include "astring.h"
#include "astringarray.h"
#include "tervanbase.h"
#include "tervanconnectworker.h"
#include "tervanlinereader.h"
#include "tervansendqueue.h"
#include "tervansocketwatch.h"

// One accepted game server and its link to the chat server. The frame loop drives it through Frame;
// the blocking connect to the chat server runs on a worker thread, everything else on the main thread.
class TervanConnection : public TervanBase, private TervanConnectWorker::Client {
public:
    // Values of the connect report.
    enum ConnectReport {
        ReportNone = 0,       // nothing to act on
        ReportConnected = 1,  // the worker connected; the login block is still to be sent
        ReportFailed = -1,    // the worker could not connect
        ReportLoggedIn = 2,   // the login block went out
    };

    // What the link to the chat server is doing, as the status page shows it.
    enum class LinkState { None, Connecting, Up, WaitingToReconnect };
    // How the last link (or connect attempt) to the chat server ended.
    enum class LinkEnd { None, Closed, Error, Silent, ConnectFailed };

    // Link timing, in seconds of frame time.
    static constexpr float ReconnectDelay = 15.0f;
    static constexpr float NeverLinked = -999.0f;
    static constexpr float WatchdogTime = 300.0f;
    static constexpr float WatchdogOff = 99999.0f;
    static constexpr float KeepAliveInterval = 150.0f;
    static constexpr float StartgWaitTime = 10.0f;
    // Text after the last line feed of a batch waits this long for the rest of its line.
    static constexpr float PartialLineWait = TervanLineReader::PartialLineWait;
    // A line longer than this is dropped whole (and logged) rather than relayed in broken pieces.
    static constexpr unsigned PartialLineLimit = TervanLineReader::PartialLineLimit;
    // One pass reads at most this much from each socket.
    static constexpr unsigned MaxBatchBytes = TervanLineReader::MaxBatchBytes;

    // Takes ownership of the accepted game-server socket; port is the listening port it came in on.
    TervanConnection(aSocketTCP* gameServerSocket, unsigned short port);
    ~TervanConnection() override;

    // Deletes the game-server socket and lets go of the link; a connect still in progress is
    // interrupted and left to end on its own (its worker owns the chat-server socket until then).
    void Shutdown() override;
    void Frame() override;
    TervanConnection* AsConnection() override;
    // The nearest of the link's timers, and of a held partial line's wait.
    float GetSecondsUntilDue() const override;

    // Line filters: true relays the (possibly rewritten) line, false drops it.
    bool HandleGameServerLine(aString& line);
    bool HandleChatServerLine(aString& line);
    // False when the filter would keep the line as it is and note nothing, so it can be relayed
    // without being copied; looked at in place, the way the filters read it.
    static bool GameServerLineNeedsFilter(const char* text, unsigned length);
    bool ChatServerLineNeedsFilter(const char* text, unsigned length) const;

    // Read access for the duplicate check of other connections and for tests.
    const aString& GetNick() const { return m_nick; }
    const aString& GetApgar() const { return m_apgar; }
    const aString& GetSerial() const { return m_serial; }
    const aString& GetGameIP() const { return m_gameIP; }
    const aString& GetMapName() const { return m_mapName; }
    int GetClientVersion(int index) const { return m_clientVersion[index]; }
    int GetConnectReport() const { return m_connectReport.load(); }
    bool HasChatServerSocket() const { return m_chatServerSocket != nullptr; }
    bool IsWaitingForStartg() const { return m_startgWait; }
    bool HasGameStarted() const { return m_gameStarted; }
    float GetReconnectCountdown() const { return m_reconnectCountdown; }
    float GetWatchdog() const { return m_watchdog; }
    unsigned GetReplayCount() const { return m_replayList.GetCount(); }
    unsigned GetQueuedForGameServer() const { return m_toGameServer.GetLength(); }
    unsigned GetQueuedForChatServer() const { return m_toChatServer.GetLength(); }
    unsigned short GetPort() const { return m_port; }
    aString GetGameServerAddress() const;
    // The link state as of now, and since when (monotonic milliseconds) it has been so.
    LinkState GetLinkState() const;
    long long GetLinkStateSince() const { return m_linkStateSince; }
    // Notes a change of the link state; the status snapshot calls it before it reads the state.
    void TrackLinkState();
    // Lines relayed each way since the connection came.
    std::uint64_t GetLinesToChatServer() const { return m_linesToChatServer; }
    std::uint64_t GetLinesToGameServer() const { return m_linesToGameServer; }
    // Attempts made after a link was lost or a connect failed, and how the last link ended.
    std::uint64_t GetReconnects() const { return m_reconnects; }
    LinkEnd GetLastLinkEnd() const { return m_lastLinkEnd; }
    // The chat server of the current (or last) attempt as "address:port"; empty before the first.
    aString GetChatServer() const;
    // Its place in the ring: 0 is ServerIP, n the n-th entry of BackupServers.
    unsigned GetChatServerRingPosition() const { return m_ringPosition; }

private:
    enum class Direction { ToChatServer, ToGameServer };

    // Notes a change of the link state when a pass ends, whichever way it ends.
    struct LinkStateWatch {
        TervanConnection& connection;
        ~LinkStateWatch() { connection.TrackLinkState(); }
    };

    void AdvanceTimers(float elapsed);
    // Frame steps, in the order in which they run.
    void ServeGameServer();
    void CountDownStartgWait();
    void ActOnConnectReport();
    bool ServeChatServer(); // false ends the pass
    void CountDownReconnect();

    bool HasLoginValues() const;
    void OpenFirstLink();
    bool IsDuplicateNick() const;
    void StartConnectAttempt();
    void ChooseChatServer();
    void DropChatServerSocket();
    // On the worker thread: the connect has ended.
    void OnConnectFinished(int report) override;

protected:
    // Makes the worker of one connect attempt (tests put one in that they can hold at chosen points).
    virtual TervanConnectWorker* MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                                   unsigned short port);

private:

    void LogDroppedLine(Direction direction);
    // Passes the whole lines of the last read through the direction's filter; returns the kept ones,
    // each with its line feed, in a buffer that stays valid until the next call.
    const std::string& FilterLines(TervanLineReader& reader, Direction direction);
    // Filters one line; appends it (as rewritten) with a line feed to output when it is kept.
    void FilterLine(const char* text, unsigned length, Direction direction, std::string& output);
    // Counts a line that passed its filter (length without the line feed): relayed, dropped while
    // the chat link is not up, or neither for a login line, which the next login block carries.
    void CountRelayedLine(Direction direction, const char* text, unsigned length);
    // Counts a lost link or failed connect and notes its cause for the status page.
    void NoteLinkEnd(LinkEnd end);
    bool IsChatLinkReady() const;
    // Hands held text on as a whole line once its socket has been silent long enough.
    void AgeHeldText(TervanLineReader& reader, Direction direction);
    void RelayGameServerOutput(const std::string& output);
    void RelayChatServerOutput(const std::string& output);
    // What each socket is waited for: reading unless the other side's queue is full, writing while
    // its own queue holds data.
    void UpdateInterest();

    // Everything for a socket goes through its queue, so nothing overtakes what is still waiting.
    void QueueForGameServer(const aString& text);
    void QueueForChatServer(const aString& text);
    void FlushQueues();
    void DepartGameServer(bool sendQuit);

    aString BuildLoginBlock();
    void SendFakeStartg();
    bool HandleTopic(aString& line);
    void HandleGameStart();

    // The text of a string for a "%s" argument; never null.
    static const char* Text(const aString& text);

    std::atomic<int> m_connectReport;
    aSocketTCP* m_gameServerSocket;
    aSocketTCP* m_chatServerSocket;
    unsigned short m_port;
    int m_clientVersion[2];
    aString m_nick;
    aString m_apgar;
    aString m_serial;
    aString m_gameIP;
    aString m_mapName;
    aStringArray m_replayList;
    // The last topic line the game server set for its own channel, as relayed; sent again after a re-join.
    aString m_lastTopic;
    // Which chat server of the ring (0: ServerIP, then BackupServers) the next attempt goes to.
    unsigned m_ringPosition = 0;
    float m_reconnectCountdown;
    float m_watchdog;
    float m_keepAliveCountdown;
    float m_startgWaitCountdown;
    bool m_startgWait;
    bool m_gameStarted;

    // The attempt that made m_chatServerSocket (its owner), or null without a link.
    TervanConnectWorker* m_connectWorker;
    // The chat server of the current attempt (from the ring of ServerIP and the backup servers).
    aString m_connectHost;
    unsigned short m_connectPort = 0;

    TervanLineReader m_gameServerReader;
    TervanLineReader m_chatServerReader;
    TervanSocketWatch m_gameServerWatch;
    TervanSocketWatch m_chatServerWatch;
    TervanSendQueue m_toGameServer;
    TervanSendQueue m_toChatServer;

    LinkState m_linkState;
    long long m_linkStateSince;
    std::uint64_t m_linesToChatServer;
    std::uint64_t m_linesToGameServer;
    std::uint64_t m_reconnects = 0;
    LinkEnd m_lastLinkEnd = LinkEnd::None;

    // One receive buffer for all reads of a pass; the last byte always stays zero.
    static constexpr int ReceiveBufferSize = 1500;
    char m_receiveBuffer[ReceiveBufferSize];
};
