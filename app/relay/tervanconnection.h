// tervanconnection.h - the relay between one game server and the chat server (one object per game server).
#pragma once

#include <cstdint>
#include <string>

#include "asocket.h"
#include "astring.h"
#include "tervanbase.h"
#include "tervanchatlink.h"
#include "tervanchatlinefilter.h"
#include "tervanconnectworker.h"
#include "tervangamelinefilter.h"
#include "tervanlog.h"
#include "tervanpeerchannel.h"

struct TervanConnectionState;

// One accepted game server and its link to the chat server, put together from its parts: a channel
// for each peer (socket, readiness, lines, queue), the chat link (attempts, ring, timers, login,
// replay) and the two line filters (pure functions over a line). The frame loop drives it through
// Frame; the blocking connect runs on a worker thread, everything else on the main thread.
class TervanConnection : public TervanBase, private TervanConnectWorker::Client {
public:
    using ConnectReport = TervanChatLink::ConnectReport;
    static constexpr int ReportNone = TervanChatLink::ReportNone;
    static constexpr int ReportConnected = TervanChatLink::ReportConnected;
    static constexpr int ReportFailed = TervanChatLink::ReportFailed;
    static constexpr int ReportLoggedIn = TervanChatLink::ReportLoggedIn;

    // What the link to the chat server is doing, as the status page shows it.
    enum class LinkState { None, Connecting, Up, WaitingToReconnect };
    // How the last link (or connect attempt) to the chat server ended.
    enum class LinkEnd { None, Closed, Error, Silent, ConnectFailed };

    // Link timing, in seconds of frame time.
    static constexpr float ReconnectDelay = TervanChatLink::ReconnectDelay;
    static constexpr float NeverLinked = TervanChatLink::NeverLinked;
    static constexpr float WatchdogTime = TervanChatLink::WatchdogTime;
    static constexpr float WatchdogOff = TervanChatLink::WatchdogOff;
    static constexpr float KeepAliveInterval = TervanChatLink::KeepAliveInterval;
    static constexpr float StartgWaitTime = 10.0f;
    // Text after the last line feed of a batch waits this long for the rest of its line.
    static constexpr float PartialLineWait = TervanLineReader::PartialLineWait;
    // A line longer than this is dropped whole (and logged) rather than relayed in broken pieces.
    static constexpr unsigned PartialLineLimit = TervanLineReader::PartialLineLimit;
    // One pass reads at most this much from each socket.
    static constexpr unsigned MaxBatchBytes = TervanLineReader::MaxBatchBytes;
    // One pass handles at most this many lines of each peer; the rest waits for the next pass, so a
    // peer whose lines are costly (each STARTG makes an answer and log lines) cannot hold the others.
    static constexpr unsigned MaxLinesPerPass = 256;
    // The system's send buffer of a game server's socket, set when the connection takes it: fixed,
    // so that what a game server that does not read holds in the system stays small.
    static constexpr int GameServerSendBuffer = 64 * 1024;
    static constexpr int GameServerReceiveBuffer = 64 * 1024;

    // Takes ownership of the accepted game-server socket; port is the listening port it came in on.
    TervanConnection(aSocketTCP* gameServerSocket, unsigned short port);
    ~TervanConnection() override;
    // Until its chat link has logged in, a game server's visits are crowd work: a crowd arriving (or
    // game servers flooding without a link) waits behind the game servers that relay a hosted game.
    bool IsBulk() const override;

    // Deletes the game-server socket and lets go of the link; a connect still in progress is
    // interrupted and left to end on its own (its worker owns the chat-server socket until then).
    void Shutdown() override;
    void Frame() override;
    TervanConnection* AsConnection() override;
    // The nearest of the link's timers, and of a held partial line's wait.
    float GetSecondsUntilDue() const override;

    // One line through its direction's filter and what the filter's verdict sets off; true relays
    // the line as `line` then holds it (rewritten where the filter says so), false drops it.
    bool HandleGameServerLine(aString& line);
    bool HandleChatServerLine(aString& line);

    // Read access for the status page and tests.
    const aString& GetNick() const { return m_login.nick; }
    const aString& GetApgar() const { return m_login.apgar; }
    const aString& GetSerial() const { return m_login.serial; }
    const aString& GetGameIP() const { return m_gameIP; }
    const aString& GetMapName() const { return m_mapName; }
    int GetClientVersion(int index) const { return m_login.clientVersion[index]; }
    int GetConnectReport() const { return m_link.GetConnectReport(); }
    bool HasChatServerSocket() const { return m_link.HasSocket(); }
    bool IsWaitingForStartg() const { return m_startgWait; }
    bool HasGameStarted() const { return m_gameStarted; }
    float GetReconnectCountdown() const { return m_link.GetReconnectCountdown(); }
    float GetWatchdog() const { return m_link.GetWatchdog(); }
    unsigned GetReplayCount() const { return m_link.GetReplayCount(); }
    unsigned GetQueuedForGameServer() const { return m_game.Queue().GetLength(); }
    unsigned GetQueuedForChatServer() const { return m_link.Channel().Queue().GetLength(); }
    unsigned short GetPort() const { return m_port; }
    // The lines about this game server are limited by its own source, named by its address and port.
    TervanLogSource& GetLogSource() { return m_log; }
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
    unsigned GetChatServerRingPosition() const { return m_link.GetRingPosition(); }

protected:
    // Makes the worker of one connect attempt (tests put one in that they can hold at chosen points).
    virtual TervanConnectWorker* MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                                   unsigned short port);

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

    // The link.
    void OpenFirstLink();
    void StartConnectAttempt();
    void OnConnectFinished(int report) override; // on the worker thread
    void LoseChatLink(const char* why, int error);

    // Lines.
    void LogDroppedLine(Direction direction);
    // Passes the whole lines of the last read through the direction's filter (at most
    // MaxLinesPerPass); returns the kept ones, each with its line feed, in a buffer that stays valid
    // until the next call.
    const std::string& FilterLines(TervanLineReader& reader, Direction direction);
    // Filters one line; appends it (as rewritten) with a line feed to output when it is kept.
    void FilterLine(const char* text, unsigned length, Direction direction, std::string& output);
    bool ApplyGameServerVerdict(TervanSpan line, const TervanGameLineVerdict& verdict);
    bool ApplyChatServerVerdict(TervanSpan line, const TervanChatLineVerdict& verdict);
    void SetLoginValue(aString& field, TervanSpan value);
    void SetNick(TervanSpan nick);
    bool ApplyTopic(TervanSpan line, const TervanGameLineVerdict& verdict);
    void HandleGameStart();
    void SendFakeStartg();
    // Counts a line that passed its filter (length without the line feed): relayed, dropped while
    // the chat link is not up, or neither for a login line, which the next login block carries.
    void CountRelayedLine(Direction direction, const char* text, unsigned length);
    // Counts a lost link or failed connect and notes its cause for the status page.
    void NoteLinkEnd(LinkEnd end);
    // Adds this pass's counts to the process-wide metrics.
    void PublishCounts();
    // Hands held text on as a whole line once its socket has been silent long enough.
    void AgeHeldText(TervanLineReader& reader, Direction direction);
    void RelayGameServerOutput(const std::string& output);
    void RelayChatServerOutput(const std::string& output);

    // Flow control: a peer is read while the other side's queue has room and, for the game server,
    // while its own answers drain.
    bool CanReadGameServer() const;
    bool CanReadChatServer() const;
    // What waits for the game server, its answers of this pass included, fills its queue.
    bool IsGameServerBacklogged() const;
    void UpdateInterest();
    void ResumePutBackLines();

    // Everything for a socket goes through its queue, so nothing overtakes what is still waiting.
    // Lines to the chat server go only after this link's login block.
    void QueueForChatServer(const char* text, unsigned length);
    // Answers made up for the game server during a pass go out together, in one send, before the
    // next lines relayed to it.
    void AnswerGameServer(const char* text, unsigned length);
    void SendAnswers();
    void DepartGameServer(bool sendQuit);

    // The text of a string for a "%s" argument; never null.
    static const char* Text(const aString& text);

    aSocketTCP* m_gameServerSocket;
    unsigned short m_port;
    TervanLogSource m_log;
    TervanPeerChannel m_game;
    TervanChatLink m_link;
    TervanLoginValues m_login;
    aString m_gameIP;
    aString m_mapName;
    std::string m_answers; // made-up answers of this pass, not sent yet
    float m_startgWaitCountdown;
    bool m_startgWait;
    bool m_gameStarted;

    LinkState m_linkState;
    long long m_linkStateSince;
    std::uint64_t m_linesToChatServer;
    std::uint64_t m_linesToGameServer;
    struct PassCounts {
        std::uint64_t lines[2] = {0, 0}; // by TervanMetrics::Direction
        std::uint64_t bytes[2] = {0, 0};
        std::uint64_t droppedNoChatLink = 0;
    };
    PassCounts m_passCounts;
    std::uint64_t m_reconnects = 0;
    LinkEnd m_lastLinkEnd = LinkEnd::None;
    std::uint64_t m_connectionNumber;
    std::uint64_t m_savedValueChanges = 0;

    // Only the relay thread makes, changes and ends connections.
    static std::uint64_t s_savedValueChanges;
    static std::uint64_t s_lastConnectionNumber;
    void NoteSavedValueChange()
    {
        ++s_savedValueChanges;
        ++m_savedValueChanges;
    }

public:
    // What a restart after a crash takes back, without the sockets, the queues or the timers: the
    // login values, the game and the chat link as waiting to reconnect (when it was ever opened).
    void ExportSavedValues(TervanConnectionState& state) const;
    // Counts, over all connections, the changes of what ExportSavedValues gives and of the sockets
    // a connection holds; the crash store looks at its record again only when the count moved.
    static std::uint64_t GetSavedValueChanges() { return s_savedValueChanges; }
    // The same count for this connection alone: a record can keep its part while the count stays.
    std::uint64_t GetOwnSavedValueChanges() const { return m_savedValueChanges; }
    // Unique in the process, unlike an address or a descriptor, which are used again.
    std::uint64_t GetConnectionNumber() const { return m_connectionNumber; }
    aSocketHandle GetGameServerHandle() const { return m_gameServerSocket ? m_gameServerSocket->GetHandle() : 0; }
    // The chat link's socket while the link is up and logged in; 0 otherwise.
    aSocketHandle GetChatLinkHandle() const;

    // Hand-over to a new program image, at the end of a pass: everything the connection holds, its
    // timers less the time since its last pass. The sockets go as their handles.
    void ExportState(TervanConnectionState& state);
    // A connection made around the adopted game-server socket takes the rest of its state;
    // chatSocket is the adopted link socket when the link was up, else null.
    void ImportState(const TervanConnectionState& state, aSocketTCP* chatSocket);
};
