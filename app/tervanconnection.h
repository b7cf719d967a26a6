// tervanconnection.h - the relay between one game server and the chat server (one object per game server).
#pragma once

#include <atomic>

#include "asocket.h"
#include "astring.h"
#include "astringarray.h"
#include "athread.h"
#include "tervanbase.h"
#include "tervansendqueue.h"

// One accepted game server and its link to the chat server. The frame loop drives it through Frame;
// the blocking connect to the chat server runs in the aThread part, everything else on the main thread.
class TervanConnection : public TervanBase, public aThread {
public:
    // Values of the connect report.
    enum ConnectReport {
        ReportNone = 0,       // nothing to act on
        ReportConnected = 1,  // the worker connected; the login block is still to be sent
        ReportFailed = -1,    // the worker could not connect
        ReportLoggedIn = 2,   // the login block went out
    };

    // Link timing, in seconds of frame time.
    static constexpr float ReconnectDelay = 15.0f;
    static constexpr float NeverLinked = -999.0f;
    static constexpr float WatchdogTime = 300.0f;
    static constexpr float WatchdogOff = 99999.0f;
    static constexpr float KeepAliveInterval = 150.0f;
    static constexpr float StartgWaitTime = 10.0f;
    // Text after the last line feed of a batch waits this long for the rest of its line.
    static constexpr float PartialLineWait = 0.1f;
    // A line longer than this is dropped whole (and logged) rather than relayed in broken pieces;
    // protocol lines are a few hundred bytes.
    static constexpr unsigned PartialLineLimit = 64 * 1024;
    // One pass reads at most this much from each socket; the rest waits for the next pass, so a
    // peer that sends without pause cannot hold the frame loop or fill the memory.
    static constexpr unsigned MaxBatchBytes = 16 * 1024;

    // Takes ownership of the accepted game-server socket; port is the listening port it came in on.
    TervanConnection(aSocketTCP* gameServerSocket, unsigned short port);
    ~TervanConnection() override;

    // Waits for a connect attempt still in progress (its worker uses this object and the chat-server
    // socket), then deletes both sockets. The frame loop does not wait for workers; this does.
    void Shutdown() override;
    void Frame() override;
    TervanConnection* AsConnection() override;

    // Line filters: true relays the (possibly rewritten) line, false drops it.
    bool HandleGameServerLine(aString& line);
    bool HandleChatServerLine(aString& line);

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

protected:
    // Worker thread: the blocking connect of the chat-server socket.
    int Run(int argument) override;
    void OnFinished(int result) override;

private:
    // Bytes of one socket that belong to a line whose line feed has not come yet.
    struct PartialLine {
        aString text;
        float age = 0.0f;      // frame time since the last data of that socket
        bool skipping = false; // inside a line that is too long: its bytes are dropped up to its line feed
    };

    enum class Direction { ToChatServer, ToGameServer };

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
    void WaitForWorker();

    // Reads what a socket holds now, up to MaxBatchBytes: 1 and the text of the batch (zero bytes
    // removed), 0 for the peer's close, -1 for an error, or 1 with an empty batch when nothing arrived.
    int ReadBatch(aSocketTCP* socket, aString& batch);
    // Completes held text with a new batch; returns the finished lines and holds the rest.
    aString TakeCompleteLines(PartialLine& partial, const aString& batch, Direction direction);
    void LogDroppedLine(Direction direction);
    // Hands held text on as a whole line once its socket has been silent long enough.
    aString TakeStalePartial(PartialLine& partial);
    aString RelayLines(const aString& text, Direction direction);
    void RelayGameServerText(const aString& text);
    void SendToChatServer(const aString& output);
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

    // The worker's connect target, copied from the settings on the main thread before each attempt,
    // so a settings reload never touches text that the worker reads. Owned by the worker while it runs.
    aString m_connectHost;
    unsigned short m_connectPort;
    bool m_workerStarted;

    PartialLine m_gameServerPartial;
    PartialLine m_chatServerPartial;
    TervanSendQueue m_toGameServer;
    TervanSendQueue m_toChatServer;

    // One receive buffer for all reads of a pass; the last byte always stays zero.
    static constexpr int ReceiveBufferSize = 1500;
    char m_receiveBuffer[ReceiveBufferSize];
};
