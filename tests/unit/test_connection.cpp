// Tests of the connection relay over real loopback sockets: login block, relaying, link loss and
// reconnect, watchdog, keep-alive, game-start answers, duplicates, departure and split lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "amemorytracker.h"
#include "relayfixture.h"
#include "testplatform.h"

namespace {

using relaytest::GameServer;
using relaytest::LoginBlock;
using relaytest::LoginLines;
using relaytest::PeerListener;
using relaytest::PeerSocket;
using relaytest::RejoinLine;
using Lines = std::vector<std::string>;

class ConnectionRelay : public relaytest::RelayTest {
protected:
    // Passes until the connection has dropped its link (or never had one) and waits to reconnect.
    bool PumpUntilWaitingToReconnect(TervanConnection* connection)
    {
        return PumpUntil([connection] {
            return !connection->HasChatServerSocket() && connection->GetReconnectCountdown() == 15.0f;
        });
    }

    // Lets the 15-second reconnect delay run out: no attempt at exactly 0, one in the pass after.
    void RunOutReconnectDelay()
    {
        Advance(1.0f, 15);
        EXPECT_EQ(TakeLog(), Lines{}) << "the countdown expires only below 0";
        Advance(1.0f, 1);
        EXPECT_EQ(TakeLog(), Lines{"[Alice] Attempting to reconnect to WOL..."});
    }
};

TEST_F(ConnectionRelay, WholeLoginInOneBatchOpensTheLinkInThatPassAndSendsOnlyTheLoginBlock)
{
    GameServer game = ConnectGameServer();
    ASSERT_TRUE(game.connection);
    game.peer->SendText(LoginLines);
    aSleepMilliseconds(5); // loopback data is there at once; give it a moment all the same
    Pump(1);
    EXPECT_TRUE(game.connection->HasChatServerSocket());

    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(std::string(LoginBlock).size())), LoginBlock);
    EXPECT_EQ(ReceiveDuring(*chat), "") << "no login line of the game server is relayed";
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL connection established."});
    EXPECT_EQ(game.connection->GetConnectReport(), TervanConnection::ReportLoggedIn);
}

TEST_F(ConnectionRelay, LoginBlockUsesTheCapturedValuesWhateverTheirBatches)
{
    struct Case {
        const char* name;
        std::vector<std::string> batches;
        std::string block;
    };
    const std::string tail = "USER UserName HostName irc.example.test :RealName\nverchk 32512 720916\nSETOPT 17,33\n";
    const Case cases[] = {
        {"no CVERS line", {"NICK Bob\napgar xyz 0\nSERIAL 42\n"},
         "CVERS 0 0\nPASS secret\nNICK Bob\napgar xyz 0\nSERIAL 42\n" + tail},
        {"login over three batches, later NICK wins",
         {"CVERS 3 4\nNICK Old\n", "NICK Bob\napgar xyz 0\n", "SERIAL 42\n"},
         "CVERS 3 4\nPASS secret\nNICK Bob\napgar xyz 0\nSERIAL 42\n" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameServer game = ConnectGameServer();
        ASSERT_TRUE(game.connection);
        for (const std::string& batch : c.batches) {
            game.peer->SendText(batch);
            Pump(10);
        }
        std::unique_ptr<PeerSocket> chat = AcceptChat();
        ASSERT_TRUE(chat);
        EXPECT_EQ(ReceiveUntil(*chat, AtLeast(c.block.size())), c.block);
        game.peer->Close();
        PumpUntil([&] { return !IsRegistered(game.connection); });
    }
}

TEST_F(ConnectionRelay, GameServerWithoutSerialNeverGetsALinkAndItsLinesAreDropped)
{
    GameServer game = ConnectGameServer();
    ASSERT_TRUE(game.connection);
    game.peer->SendText("CVERS 11 9472\nNICK Alice\napgar abcdefgh 0\nJOINGAME #Alice 2 8 21 3 1 0 0\n");
    Pump(50);
    EXPECT_FALSE(game.connection->HasChatServerSocket());
    EXPECT_FALSE(chatListener->Accept(20));
    EXPECT_EQ(game.connection->GetNick(), "Alice");
}

TEST_F(ConnectionRelay, RelaysBothWaysThroughTheLineFilters)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    alice.peer->SendText("JOINGAME #Alice 2 8 21 3 1 0 0\n\n\nGAMEOPT #Alice :abc\r\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("abc\r\n")), "JOINGAME #Alice 2 8 21 3 1 0 0\nGAMEOPT #Alice :abc\r\n");

    alice.chat->SendText(":Bob!u@h PRIVMSG Alice :hi\n:Bob!u@h JOINGAME #Alice 1 2\r\n:irc 379 Alice :ok\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds(":ok\n")), ":Bob!u@h JOINGAME #Alice 1 2\r\n:irc 379 Alice :ok\n");
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Logged on successfully."});
}

TEST_F(ConnectionRelay, ChatServerCloseIsLoggedAndTheLinkReturnsAfter15SecondsWithTheRejoinLine)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    alice.chat->Close();
    ASSERT_TRUE(PumpUntilWaitingToReconnect(alice.connection));
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL disconnected. Reconnecting in 15 second(s)..."});

    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(std::string(LoginBlock).size() + std::string(RejoinLine).size())),
              std::string(LoginBlock) + RejoinLine);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL connection established."});

    // The game server stayed connected throughout and is relayed again.
    alice.peer->SendText("GAMEOPT #Alice :back\n");
    EXPECT_EQ(ReceiveUntil(*chat, Holds("\n")), "GAMEOPT #Alice :back\n");
    EXPECT_FALSE(alice.peer->IsClosedByPeer());
}

TEST_F(ConnectionRelay, AfterTheRejoinTheLastTopicOfTheOwnChannelIsSentAgainAsRelayed)
{
    settings->FakePing = true;
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    const std::string older = "TOPIC #Alice :0 #g1P-old_map.map P0123456789abcdef\n";
    const std::string latest = "TOPIC #alice :0 #g1P-harbor_01.map P0123456789abcdef\n";
    const std::string other = "TOPIC #Elsewhere :0 #g1P-other_01.map P0123456789abcdef\n";
    alice.peer->SendText(older + latest + other);
    std::string relayed = ReceiveUntil(*alice.chat, AtLeast(older.size() + latest.size() + other.size()));
    const std::string latestRelayed = "TOPIC #alice :0 #g1P-harbor_01.map 0000000000000000\n";
    ASSERT_NE(relayed.find(latestRelayed), std::string::npos) << relayed;
    TakeLog();

    alice.chat->Close();
    ASSERT_TRUE(PumpUntilWaitingToReconnect(alice.connection));
    TakeLog();
    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    std::string expected = std::string(LoginBlock) + RejoinLine + latestRelayed;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
    EXPECT_EQ(ReceiveDuring(*chat), "") << "the topic goes once, after the re-join line";
}

TEST_F(ConnectionRelay, WithoutAUserIPAnswerTheFakeStartgCarriesTheGameServersAddress)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    alice.chat->SendText(":irc 461 Alice USERIP :Not enough parameters\r\n");
    ReceiveUntil(*alice.peer, Holds("\n"));
    TakeLog();

    alice.peer->SendText("STARTG u :Alice\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "STARTG u :Alice\n");
    Advance(1.0f, 11);
    std::string fake = ReceiveDuring(*alice.peer);
    const std::string prefix = ":Alice!u@h STARTG u :Alice 127.0.0.1 :1 ";
    EXPECT_EQ(fake.compare(0, prefix.size(), prefix), 0) << fake;
}

// Wine's sockets report a connection that the peer reset as an orderly close.
const char* const g_wineResetReason = "its sockets report a reset as an orderly close";

TEST_F(ConnectionRelay, ChatServerResetIsLoggedWithItsErrorCode)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine: " << g_wineResetReason;
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    alice.chat->Reset();
    ASSERT_TRUE(PumpUntilWaitingToReconnect(alice.connection));
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL disconnected; Error: 10054; Reconnecting in 15 second(s)"});
    EXPECT_EQ(alice.connection->GetWatchdog(), TervanConnection::WatchdogOff);
}

// However many attempts fail during an outage, the login that succeeds re-joins the game channel once.
TEST_F(ConnectionRelay, FailedAttemptsQueueOneRejoinLineForTheLoginThatSucceeds)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    unsigned short port = chatListener->Port();
    chatListener->Close(); // connects are refused from now on
    alice.chat->Close();
    ASSERT_TRUE(PumpUntilWaitingToReconnect(alice.connection));
    TakeLog();

    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        RunOutReconnectDelay();
        ASSERT_TRUE(PumpUntilWaitingToReconnect(alice.connection));
        EXPECT_EQ(TakeLog(), Lines{"[Alice] Unable to connect to WOL; Error: 10061; Reconnecting in 15 second(s)..."});
        EXPECT_EQ(alice.connection->GetReplayCount(), 1u);
    }

    PeerListener reopened(port);
    ASSERT_TRUE(reopened.IsOpen());
    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat(reopened);
    ASSERT_TRUE(chat);
    std::string expected = std::string(LoginBlock) + RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
    EXPECT_EQ(ReceiveDuring(*chat), "");
    EXPECT_EQ(alice.connection->GetReplayCount(), 0u);
}

TEST_F(ConnectionRelay, RefusedServerIPHandsTheNextAttemptToTheBackupOnItsOwnPort)
{
    unsigned short refusing = relaytest::UnusedPort();
    ASSERT_NE(refusing, 0);
    const std::string backup = "127.0.0.1:" + std::to_string(chatListener->Port());
    settings->BackupServers.Add(aString(backup.c_str()));
    GameServer game = ConnectGameServer(refusing); // ServerIP on the game server's port refuses
    ASSERT_TRUE(game.connection);
    game.peer->SendText(LoginLines);
    ASSERT_TRUE(PumpUntilWaitingToReconnect(game.connection));
    EXPECT_EQ(TakeLog(), (Lines{"[Alice] Trying chat server 127.0.0.1:" + std::to_string(refusing),
                                "[Alice] Unable to connect to WOL; Error: 10061; Reconnecting in 15 second(s)..."}));

    Advance(1.0f, 16);
    EXPECT_EQ(TakeLog(), (Lines{"[Alice] Attempting to reconnect to WOL...", "[Alice] Trying chat server " + backup}));
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    std::string expected = std::string(LoginBlock) + RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
}

TEST_F(ConnectionRelay, UnreachableChatServerAtTheFirstOpeningIsRetriedWithARejoinLine)
{
    unsigned short port = relaytest::UnusedPort();
    ASSERT_NE(port, 0);
    GameServer game = ConnectGameServer(port);
    ASSERT_TRUE(game.connection);
    game.peer->SendText(LoginLines);
    ASSERT_TRUE(PumpUntilWaitingToReconnect(game.connection));
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Unable to connect to WOL; Error: 10061; Reconnecting in 15 second(s)..."});

    PeerListener listener(port);
    ASSERT_TRUE(listener.IsOpen());
    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat(listener);
    ASSERT_TRUE(chat);
    std::string expected = std::string(LoginBlock) + RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
}

TEST_F(ConnectionRelay, RefusedWorkerThreadFallsBackToTheReconnectCountdown)
{
    aThreadSetCreateFailureForTesting(true);
    GameServer game = ConnectGameServer();
    ASSERT_TRUE(game.connection);
    game.peer->SendText(LoginLines);
    ASSERT_TRUE(PumpUntilWaitingToReconnect(game.connection)) << "the connection hangs in the connecting state";
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Unable to connect to WOL; Error: -1; Reconnecting in 15 second(s)..."});
    EXPECT_FALSE(chatListener->Accept(10));

    aThreadSetCreateFailureForTesting(false);
    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    std::string expected = std::string(LoginBlock) + RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
}

TEST_F(ConnectionRelay, SilentChatServerGetsOneKeepAliveAndIsDroppedBy300SecondWatchdog)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    Advance(10.0f, 15); // 150 s: the keep-alive countdown is at 0, not below
    EXPECT_EQ(ReceiveDuring(*alice.chat), "");
    Advance(10.0f, 1);
    EXPECT_EQ(ReceiveDuring(*alice.chat), "TIME\n");

    Advance(10.0f, 14); // 300 s since the login: the watchdog is at 0
    EXPECT_EQ(TakeLog(), Lines{});
    EXPECT_TRUE(alice.connection->HasChatServerSocket());
    Advance(10.0f, 1);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] No response from WOL from the last 300 second(s). Closing connection and "
                               "reconnecting in 15 second(s)."});
    EXPECT_FALSE(alice.connection->HasChatServerSocket());
    EXPECT_EQ(alice.connection->GetWatchdog(), TervanConnection::WatchdogOff)
        << "a watchdog left below zero would drop the next link as soon as it connects";
    EXPECT_EQ(alice.chat->Receive(200), "");
    EXPECT_TRUE(alice.chat->IsClosedByPeer());

    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    std::string expected = std::string(LoginBlock) + RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
}

TEST_F(ConnectionRelay, ChatServerThatAnswersTheKeepAliveNeverTripsTheWatchdog)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    for (int round = 0; round < 4; ++round) { // 640 s in all
        Advance(10.0f, 16);
        ASSERT_EQ(ReceiveDuring(*alice.chat), "TIME\n") << "round " << round;
        alice.chat->SendText(":irc TIME irc :now\n");
        EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":irc TIME irc :now\n");
    }
    EXPECT_EQ(TakeLog(), Lines{});
    EXPECT_TRUE(alice.connection->HasChatServerSocket());
}

TEST_F(ConnectionRelay, ChatServerStartgWithin10SecondsPreventsTheFakeOne)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    alice.peer->SendText("STARTG u :Alice\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "STARTG u :Alice\n");
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Game started: "});
    Advance(1.0f, 9);
    alice.chat->SendText(":Alice!u@h STARTG u :Alice 10.1.2.3 :1 1234\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":Alice!u@h STARTG u :Alice 10.1.2.3 :1 1234\n");
    Advance(1.0f, 5);
    EXPECT_EQ(ReceiveDuring(*alice.peer), "");
    EXPECT_EQ(TakeLog(), Lines{});
}

// A pass may come long after the connection's previous one (nothing happened meanwhile); its frame
// time then covers that gap. A timer that this pass sets must start full, not lose the gap at once.
TEST_F(ConnectionRelay, TimersSetInAPassStartFullHoweverLongTheQuietSpellBeforeIt)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();
    frames->SetFrameTime(20.0f);

    alice.peer->SendText("STARTG u :Alice\n");
    ASSERT_TRUE(PumpUntil([&] { return alice.connection->HasGameStarted(); }));
    EXPECT_TRUE(alice.connection->IsWaitingForStartg()) << "the 10 s wait for the chat server's answer was cut short";

    alice.chat->Close();
    EXPECT_TRUE(PumpUntilWaitingToReconnect(alice.connection)) << "the 15 s reconnect delay was cut short";
    frames->SetFrameTime(0.0f);
    for (const std::string& line : TakeLog())
        EXPECT_EQ(line.find("Attempting to reconnect"), std::string::npos) << line;
}

TEST_F(ConnectionRelay, NoChatServerStartgWithin10SecondsSendsOneFakeStartg)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    alice.chat->SendText(":irc USERIP Alice 10.1.2.3\r\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":irc USERIP Alice 10.1.2.3\r\n");
    TakeLog();

    alice.peer->SendText("STARTG u :Alice\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "STARTG u :Alice\n");
    Advance(1.0f, 10); // the wait is at 0, not below
    EXPECT_EQ(ReceiveDuring(*alice.peer), "");
    Advance(1.0f, 1);
    std::string fake = ReceiveDuring(*alice.peer);
    const std::string prefix = ":Alice!u@h STARTG u :Alice 10.1.2.3 :1 ";
    ASSERT_EQ(fake.compare(0, prefix.size(), prefix), 0) << fake;
    ASSERT_EQ(fake.back(), '\n');
    long sent = std::strtol(fake.substr(prefix.size()).c_str(), nullptr, 10);
    long now = static_cast<long>(static_cast<int>(static_cast<unsigned>(std::time(nullptr))));
    EXPECT_LE(std::labs(now - sent), 5L);
    EXPECT_EQ(TakeLog(), (Lines{"[Alice] Game started: ",
                                "[Alice] Timeout for waiting STARTG event from WOL. Sending fake event..."}));

    Advance(1.0f, 20);
    EXPECT_EQ(ReceiveDuring(*alice.peer), "") << "only one fake STARTG per game start";
}

TEST_F(ConnectionRelay, DuplicateNickGetsNoLinkUntilTheFirstOneLeaves)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    GameServer second = ConnectGameServer();
    ASSERT_TRUE(second.connection);
    TakeLog();

    second.peer->SendText("NICK aLiCe\napgar xyz 0\nSERIAL 9\n");
    ASSERT_TRUE(PumpUntil([&] { return second.connection->GetSerial() == "9"; }));
    Pump(5);
    const Lines warning{"WARNING: Duplicate instance of \"aLiCe\" detected."};
    EXPECT_EQ(TakeLog(), warning);
    EXPECT_FALSE(second.connection->HasChatServerSocket());

    second.peer->SendText("GAMEOPT #aLiCe :x\n");
    Pump(20);
    EXPECT_EQ(TakeLog(), warning) << "the check is repeated after every batch";
    EXPECT_FALSE(chatListener->Accept(10));

    alice.peer->Close();
    ASSERT_TRUE(PumpUntil([&] { return !IsRegistered(alice.connection); }));
    TakeLog();
    second.peer->SendText("GAMEOPT #aLiCe :y\n");
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    std::string expected = "CVERS 0 0\nPASS secret\nNICK aLiCe\napgar xyz 0\nSERIAL 9\n"
                           "USER UserName HostName irc.example.test :RealName\nverchk 32512 720916\nSETOPT 17,33\n";
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
}

// A connection that only names itself (no apgar, no serial) holds no nickname: the real game server
// of that name still gets its link, and the squatter is the duplicate once its login completes.
TEST_F(ConnectionRelay, AConnectionWithOnlyANickDoesNotKeepTheRealGameServerFromItsLink)
{
    GameServer squatter = ConnectGameServer();
    ASSERT_TRUE(squatter.connection);
    squatter.peer->SendText("NICK Alice\n");
    ASSERT_TRUE(PumpUntil([&] { return squatter.connection->GetNick() == "Alice"; }));
    TakeLog();

    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat) << "the real game server got no link";
    TakeLog();

    squatter.peer->SendText("apgar xyz 0\nSERIAL 9\n");
    ASSERT_TRUE(PumpUntil([&] { return squatter.connection->GetSerial() == "9"; }));
    Pump(5);
    EXPECT_EQ(TakeLog(), Lines{"WARNING: Duplicate instance of \"Alice\" detected."});
    EXPECT_FALSE(squatter.connection->HasChatServerSocket());
}

// A linked game server holds the nickname its link logged in with: a later NICK line renames it on
// its own side, but neither takes another game server's name in the duplicate check nor frees its own.
TEST_F(ConnectionRelay, ALinkedGameServerKeepsTheNameItLoggedInWithWhateverNickItSendsLater)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    alice.peer->SendText("NICK Victim\n");
    ASSERT_TRUE(PumpUntil([&] { return alice.connection->GetNick() == "Victim"; }));
    TakeLog();

    struct Arrival {
        const char* nick;
        bool linked;
    };
    const Arrival arrivals[] = {
        {"Victim", true}, // the real Victim gets its link
        {"Alice", false}, // Alice's name is still held by the link that logged in with it
    };
    std::vector<GameServer> servers;
    for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(arrival.nick);
        servers.push_back(ConnectGameServer());
        GameServer& game = servers.back();
        ASSERT_TRUE(game.connection);
        game.peer->SendText(std::string("NICK ") + arrival.nick + "\napgar xyz 0\nSERIAL 9\n");
        ASSERT_TRUE(PumpUntil([&] { return game.connection->GetSerial() == "9"; }));
        std::unique_ptr<PeerSocket> chat = AcceptChat(*chatListener, arrival.linked ? 3000 : 200);
        EXPECT_EQ(chat != nullptr, arrival.linked);
        EXPECT_EQ(game.connection->HasChatServerSocket(), arrival.linked);
        const std::string warning = std::string("WARNING: Duplicate instance of \"") + arrival.nick + "\" detected.";
        EXPECT_EQ(Contains(TakeLog(), warning), !arrival.linked);
    }
}

// The system's send buffer of a game server's socket is fixed when the connection takes the socket:
// read back, it is the size set (Linux reports it doubled, for its own bookkeeping).
TEST_F(ConnectionRelay, AGameServersSocketHasAFixedSendBuffer)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    A_NEW TervanConnection(accepted, chatListener->Port());
    const int size = accepted->GetSendBufferSize();
    EXPECT_GE(size, TervanConnection::GameServerSendBuffer);
    EXPECT_LE(size, 2 * TervanConnection::GameServerSendBuffer);
}

// A game server without a chat link gets each STARTG answered by Tervan itself. When it sends more
// of them in one go than its queue holds answers, the rest of its lines are put back; they are
// answered once there is room, without the game server sending anything more.
TEST_F(ConnectionRelay, LinesPutBackForWantOfRoomAreAnsweredWithoutAnotherByte)
{
    struct Case {
        const char* title;
        size_t nickLength;
        int sendBuffer;       // the system's send buffer of Tervan's socket
        unsigned starts;
        bool readOnlyWhenFull; // the game server reads nothing until answers wait in Tervan's queue
    };
    const Case cases[] = {
        // A long nickname makes long answers: a few dozen of them fill the queue in one pass, and the
        // system, its buffer large, takes them all at once, so no byte waits for the socket either.
        {"one pass's answers fill the queue and the system takes them all", 2000, 4 * 1024 * 1024, 600, false},
        {"a small system buffer that the game server leaves full for a while", 5, 4096, 4000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<PeerSocket> peer;
        aSocketTCP* accepted = AcceptGameServer(peer);
        ASSERT_TRUE(accepted);
        TervanConnection* connection = A_NEW TervanConnection(accepted, chatListener->Port());
        ASSERT_TRUE(accepted->SetSendBufferSize(c.sendBuffer));

        const std::string nick(c.nickLength, 'n');
        std::string lines = "NICK " + nick + "\n";
        for (unsigned i = 0; i < c.starts; ++i)
            lines += "STARTG u :x,\n";
        ASSERT_TRUE(peer->SendText(lines));
        if (c.readOnlyWhenFull) {
            ASSERT_TRUE(PumpUntil([&] { return connection->GetQueuedForGameServer() > 0; }));
        }

        // The game server reads on its own, as a real one does, while Tervan's passes run; each
        // answer is a line of its own.
        std::atomic<unsigned> answered{0};
        std::atomic<bool> stop{false};
        std::string received;
        std::thread reader([&] {
            while (!stop.load() && answered.load() < c.starts) {
                std::string part = peer->Receive(10);
                received += part;
                answered.fetch_add(static_cast<unsigned>(std::count(part.begin(), part.end(), '\n')));
            }
        });
        const long long deadline = aMonotonicMilliseconds() + 20000;
        while (answered.load() < c.starts && aMonotonicMilliseconds() < deadline)
            RunFramePass();
        stop.store(true);
        reader.join();
        EXPECT_EQ(answered.load(), c.starts) << "every STARTG is answered";
        const std::string answer = ":" + nick + "!u@h STARTG u :" + nick + " 127.0.0.1 :1 ";
        EXPECT_EQ(received.compare(0, answer.size(), answer), 0) << received.substr(0, 200);
        EXPECT_TRUE(IsRegistered(connection));
        connection->Kill();
        Pump(2);
    }
}

TEST_F(ConnectionRelay, WithoutDuplicateBlockingBothGameServersGetLinks)
{
    settings->BlockDuplicate = false;
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    GameServer second = ConnectGameServer();
    ASSERT_TRUE(second.connection);
    second.peer->SendText(LoginLines);
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(std::string(LoginBlock).size())), LoginBlock);
}

TEST_F(ConnectionRelay, InvalidPasswordSendsTheRejectionThenTheBatchAndEndsTheConnection)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    alice.chat->SendText(": 372 u :- Error: invalid password\n:irc 376 u :End\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("End\n")),
              "ERROR :closing link:(Password needed for that nickname.): 372 u :- Error: invalid password\n"
              ":irc 376 u :End\n");
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL reported invalid password. Disconnecting..."});
    ASSERT_TRUE(PumpUntil([&] { return !IsRegistered(alice.connection); }));
    alice.peer->Receive(200);
    EXPECT_TRUE(alice.peer->IsClosedByPeer());
    alice.chat->Receive(200);
    EXPECT_TRUE(alice.chat->IsClosedByPeer());
}

TEST_F(ConnectionRelay, GameServerDepartureIsLoggedOnlyAResetSendsQuitAndAnUnfinishedLineGoesFirst)
{
    struct Case {
        const char* name;
        bool reset;
        std::string unfinished; // sent without a line feed just before the game server leaves
        std::string toChatServer;
    };
    const Case cases[] = {
        {"orderly close", false, "", ""},
        {"connection reset", true, "", "QUIT\n"},
        {"orderly close after an unfinished line", false, "GAMEOPT #Alice :bye", "GAMEOPT #Alice :bye\n"},
        {"connection reset after an unfinished line", true, "GAMEOPT #Alice :bye", "GAMEOPT #Alice :bye\nQUIT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reset && LeaveOutUnderWine(c.name, g_wineResetReason))
            continue;
        LinkedGameServer alice = LinkAlice();
        ASSERT_TRUE(alice.chat);
        TakeLog();
        if (!c.unfinished.empty()) {
            alice.peer->SendText(c.unfinished);
            EXPECT_EQ(ReceiveDuring(*alice.chat), "") << "the line waits for its end";
        }
        if (c.reset)
            alice.peer->Reset();
        else
            alice.peer->Close();
        std::string received = ReceiveUntil(*alice.chat, [&](const std::string&) {
            return !IsRegistered(alice.connection) && alice.chat->IsClosedByPeer();
        });
        EXPECT_EQ(received, c.toChatServer);
        EXPECT_FALSE(IsRegistered(alice.connection));
        EXPECT_TRUE(alice.chat->IsClosedByPeer()) << "deleting the connection closes its link";
        EXPECT_EQ(TakeLog(), Lines{"[Alice] FDS disconnected. Disconnecting WOL..."});
    }
}

TEST_F(ConnectionRelay, GameServerLeavingBeforeItsNickIsLoggedWithItsAddress)
{
    GameServer game = ConnectGameServer();
    ASSERT_TRUE(game.connection);
    unsigned short port = game.peer->LocalPort();
    game.peer->SendText("CVERS 11 9472\n");
    Pump(5);
    game.peer->Close();
    ASSERT_TRUE(PumpUntil([&] { return !IsRegistered(game.connection); }));
    EXPECT_EQ(TakeLog(), Lines{"Connection from 127.0.0.1:" + std::to_string(port) + " closed. Disconnecting WOL..."});
}

TEST_F(ConnectionRelay, LineSplitAcrossSegmentsIsRelayedWhole)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);

    alice.peer->SendText("GAMEOPT #Alice :ab");
    EXPECT_EQ(ReceiveDuring(*alice.chat), "");
    alice.peer->SendText("cd\nGAMEOPT #Alice :e");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "GAMEOPT #Alice :abcd\n");
    alice.peer->SendText("f\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "GAMEOPT #Alice :ef\n");

    alice.chat->SendText(":irc 001 Al");
    EXPECT_EQ(ReceiveDuring(*alice.peer), "");
    alice.chat->SendText("ice :hi\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":irc 001 Alice :hi\n");
}

TEST_F(ConnectionRelay, LastLineWithoutLineFeedIsRelayedAfter100Milliseconds)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);

    alice.peer->SendText("GAMEOPT #Alice :tail");
    EXPECT_EQ(ReceiveDuring(*alice.chat), "") << "frame time 0: the text waits";
    Advance(0.05f, 1);
    EXPECT_EQ(alice.chat->Receive(20), "");
    Advance(0.06f, 1);
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "GAMEOPT #Alice :tail\n");

    alice.chat->SendText(":irc 002 Alice :last");
    ReceiveDuring(*alice.peer);
    Advance(0.2f, 1);
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":irc 002 Alice :last\n");
}

// A line that outgrows the limit while it waits for its line feed is dropped whole: relayed in pieces,
// its fragments would reach the peer as lines of their own. The line after it passes unharmed.
TEST_F(ConnectionRelay, WaitingTextPast64KiBIsDroppedUpToItsLineFeed)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    std::string prefix = "GAMEOPT #Alice :";
    std::string line = prefix + std::string(TervanConnection::PartialLineLimit + 1 - prefix.size(), 'a');
    alice.peer->SendText(line.substr(0, 1000));
    EXPECT_EQ(ReceiveDuring(*alice.chat, 5), "");
    alice.peer->SendText(line.substr(1000));
    EXPECT_EQ(ReceiveDuring(*alice.chat, 100), "");
    alice.peer->SendText("aaaa\nGAMEOPT #Alice :next\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "GAMEOPT #Alice :next\n");
    EXPECT_EQ(TakeLog(), Lines{"Error: [Alice] Dropped a line of more than 65536 bytes from FDS."});
}

TEST_F(ConnectionRelay, PartOfALineFromADroppedLinkIsDiscarded)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);

    alice.chat->SendText(":irc 001 Alice :par");
    EXPECT_EQ(ReceiveDuring(*alice.peer), "");
    alice.chat->Close();
    ASSERT_TRUE(PumpUntilWaitingToReconnect(alice.connection));
    EXPECT_EQ(ReceiveDuring(*alice.peer), "");

    TakeLog();
    RunOutReconnectDelay();
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    ReceiveUntil(*chat, AtLeast(std::string(LoginBlock).size() + std::string(RejoinLine).size()));
    chat->SendText(":irc 002 Alice :new\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":irc 002 Alice :new\n");
}

// Where the worker of a gated connection is held. Shared, since a worker may outlive its connection.
struct ConnectGate {
    std::atomic<bool> holdBeforeConnect{false};
    std::atomic<bool> holdAfterConnect{false};
    std::atomic<bool> connectReturned{false};
};

// A connect worker that waits at the gate before and after its connect.
class GatedWorker : public TervanConnectWorker {
public:
    GatedWorker(Client* client, const aString& host, unsigned short port, std::shared_ptr<ConnectGate> gate)
        : TervanConnectWorker(client, host, port)
        , m_gate(std::move(gate))
    {
    }

protected:
    int Run(int argument) override
    {
        WaitWhile(m_gate->holdBeforeConnect);
        int result = TervanConnectWorker::Run(argument);
        m_gate->connectReturned = true;
        WaitWhile(m_gate->holdAfterConnect);
        return result;
    }

private:
    // Bounded, so that a fault which waits for the worker shows as a failure, not as a hang.
    static void WaitWhile(const std::atomic<bool>& hold)
    {
        for (int i = 0; i < 5000 && hold; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::shared_ptr<ConnectGate> m_gate;
};

// Holds the worker at chosen points, so a test can place the connect between two steps of a pass.
class GatedConnection : public TervanConnection {
public:
    using TervanConnection::TervanConnection;

    std::shared_ptr<ConnectGate> gate = std::make_shared<ConnectGate>();

    void Shutdown() override
    {
        gate->holdBeforeConnect = false;
        gate->holdAfterConnect = false;
        TervanConnection::Shutdown();
    }

protected:
    TervanConnectWorker* MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                           unsigned short port) override
    {
        gate->connectReturned = false;
        return A_NEW GatedWorker(client, host, port, gate);
    }
};

// Waits until the worker's connect has returned (it then waits at the gate before it reports).
bool ConnectReturned(const ConnectGate& gate)
{
    for (int i = 0; i < 10000 && !gate.connectReturned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return gate.connectReturned;
}

TEST_F(ConnectionRelay, WhileTheConnectRunsTheLinkIsNotReadNorWatchedAndGameLinesAreDropped)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    GatedConnection* connection = A_NEW GatedConnection(accepted, chatListener->Port());
    connection->gate->holdBeforeConnect = true;
    peer->SendText(LoginLines);
    ASSERT_TRUE(PumpUntil([&] { return connection->HasChatServerSocket(); }));

    peer->SendText("GAMEOPT #Alice :dropped\n");
    Advance(10.0f, 40); // 400 s: past the watchdog and two keep-alive intervals
    EXPECT_EQ(TakeLog(), Lines{});
    EXPECT_TRUE(connection->HasChatServerSocket());

    // The connect completes, but its report waits: passes now see a connected socket before they
    // see the report (as when the worker finishes between two steps of one pass). The time that
    // went by while it connected is no silence of the chat server's.
    connection->gate->holdAfterConnect = true;
    connection->gate->holdBeforeConnect = false;
    ASSERT_TRUE(ConnectReturned(*connection->gate));
    Pump(5);
    EXPECT_EQ(TakeLog(), Lines{}) << "the watchdog ran while the link was being made";
    connection->gate->holdAfterConnect = false;
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(std::string(LoginBlock).size())), LoginBlock);
    EXPECT_EQ(ReceiveDuring(*chat), "");
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL connection established."});
    EXPECT_EQ(connection->GetWatchdog(), TervanConnection::WatchdogTime);
}

// A worker that hangs (a name look-up that never answers) must not hold the relay when its game server
// leaves: the connection goes at once, and the worker is cleaned up whenever it ends.
// A plain connection with a gated worker: its Shutdown does not open the gate.
struct HangingConnection : TervanConnection {
    using TervanConnection::TervanConnection;
    std::shared_ptr<ConnectGate> gate = std::make_shared<ConnectGate>();
    TervanConnectWorker* MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                           unsigned short port) override
    {
        return A_NEW GatedWorker(client, host, port, gate);
    }
};

TEST_F(ConnectionRelay, GameServerLeavingWhileItsConnectHangsIsDeletedWithoutWaitingForTheWorker)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    auto* hanging = A_NEW HangingConnection(accepted, chatListener->Port());
    std::shared_ptr<ConnectGate> gate = hanging->gate;
    gate->holdBeforeConnect = true; // as a name look-up that does not answer
    peer->SendText(LoginLines);
    ASSERT_TRUE(PumpUntil([&] { return hanging->HasChatServerSocket(); }));

    peer->Close();
    ASSERT_TRUE(PumpUntil([&] { return !IsRegistered(hanging); }));
    EXPECT_FALSE(gate->connectReturned) << "the connection was deleted only after its worker had ended";
    EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 1u);

    gate->holdBeforeConnect = false;
    TervanConnectWorker::ReapReleasedWithin(10000);
    EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 0u);
}

// A connect whose worker never reports (a name look-up that does not end) is given up on once it has
// run past the connect limit: the link says so as a time-out and waits its reconnect delay, without
// waiting for the worker, which is cleaned up whenever it ends.
struct StuckLookupWorker : GatedWorker {
    using GatedWorker::GatedWorker;
    long long GetMillisecondsConnecting(long long) const override
    {
        return TervanChatLink::ConnectOverdueMilliseconds + 1;
    }
};

struct StuckLookupConnection : TervanConnection {
    using TervanConnection::TervanConnection;
    std::shared_ptr<ConnectGate> gate = std::make_shared<ConnectGate>();
    TervanConnectWorker* MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                           unsigned short port) override
    {
        return A_NEW StuckLookupWorker(client, host, port, gate);
    }
};

TEST_F(ConnectionRelay, ConnectStuckInItsLookUpIsGivenUpOnAsATimeOut)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    auto* stuck = A_NEW StuckLookupConnection(accepted, chatListener->Port());
    std::shared_ptr<ConnectGate> gate = stuck->gate;
    gate->holdBeforeConnect = true;
    peer->SendText(LoginLines);

    ASSERT_TRUE(PumpUntilWaitingToReconnect(stuck));
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Unable to connect to WOL; Error: 10060; Reconnecting in 15 second(s)..."});
    EXPECT_FALSE(gate->connectReturned) << "the link waited for its worker";
    EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 1u);

    gate->holdBeforeConnect = false;
    TervanConnectWorker::ReapReleasedWithin(10000);
    EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 0u);
}

// The connect may complete at any moment of a pass; whatever the game server sends before the login
// block has gone out must not reach the chat server ahead of it.
TEST_F(ConnectionRelay, NothingIsRelayedToTheChatServerBeforeTheLoginBlock)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    GatedConnection* connection = A_NEW GatedConnection(accepted, chatListener->Port());
    connection->gate->holdAfterConnect = true;
    peer->SendText(LoginLines);
    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    ASSERT_TRUE(ConnectReturned(*connection->gate)); // connected; the worker waits before it reports

    peer->SendText("GAMEOPT #Alice :early\n");
    EXPECT_EQ(ReceiveDuring(*chat), "");

    connection->gate->holdAfterConnect = false;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(std::string(LoginBlock).size())), LoginBlock);
    peer->SendText("GAMEOPT #Alice :late\n");
    EXPECT_EQ(ReceiveUntil(*chat, Holds("\n")), "GAMEOPT #Alice :late\n");
}

// A link that is lost before its connect report was acted on leaves that report behind; the next
// attempt must not take it for its own and log in on a socket that is not connected yet.
TEST_F(ConnectionRelay, ReportOfADroppedAttemptIsNotTakenForTheNextOne)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    GatedConnection* connection = A_NEW GatedConnection(accepted, chatListener->Port());
    connection->gate->holdAfterConnect = true;
    peer->SendText(LoginLines);

    std::unique_ptr<PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    ASSERT_TRUE(ConnectReturned(*connection->gate)); // the worker waits before reporting
    chat->Close();
    std::thread release([connection] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection->gate->holdAfterConnect = false;
    });
    bool dropped = PumpUntilWaitingToReconnect(connection);
    release.join();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL disconnected. Reconnecting in 15 second(s)..."});
    // The dropped attempt's worker was let go: whatever it reports later never reaches the connection.
    EXPECT_EQ(connection->GetConnectReport(), TervanConnection::ReportNone);

    connection->gate->holdBeforeConnect = true;
    RunOutReconnectDelay();
    Pump(20);
    EXPECT_EQ(TakeLog(), Lines{}) << "logged in before the new connect succeeded";

    connection->gate->holdBeforeConnect = false;
    std::unique_ptr<PeerSocket> chat2 = AcceptChat();
    ASSERT_TRUE(chat2);
    std::string expected = std::string(LoginBlock) + RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat2, AtLeast(expected.size())), expected);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL connection established."});
}

// Once warm, relaying the ordinary traffic of a game channel — lines the filters look into, relay
// unchanged, rewrite or drop — makes no tracked allocation: each line is looked at where it lies.
TEST_F(ConnectionRelay, FilteredLinesInSteadyStateMakeNoTrackedAllocation)
{
    settings->FakePing = true;
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    const std::string fromChat = ":Carl!u@h JOIN :#Alice\n"
                                 ":Carl!u@h PRIVMSG Alice :hi\n"
                                 ":Carl!u@h NOTICE Alice :hi\n"
                                 ":Carl!u@h GAMEOPT #Alice :opts\n"
                                 ":s 372 u :- message of the day\n"
                                 ":irc USERIP Alice 10.1.2.3\n"
                                 ":s 999 u :plain\n";
    const std::string relayedToGame = ":Carl!u@h JOIN :#Alice\n"
                                      ":Carl!u@h GAMEOPT #Alice :opts\n"
                                      ":s 372 u :- message of the day\n"
                                      ":irc USERIP Alice 10.1.2.3\n"
                                      ":s 999 u :plain\n";
    const std::string fromGame = "TOPIC #Alice x #abc-island_01.map ABCDEFGHIJKLMNOPQ\n"
                                 "GAMEOPT #Alice :opts\n"
                                 "JOINGAME #Alice 2 8 21 3 1 0 0\n";
    const std::string relayedToChat = "TOPIC #Alice x #abc-island_01.map 0000000000000000\n"
                                      "GAMEOPT #Alice :opts\n"
                                      "JOINGAME #Alice 2 8 21 3 1 0 0\n";
    auto round = [&] {
        alice.chat->SendText(fromChat);
        alice.peer->SendText(fromGame);
        EXPECT_EQ(ReceiveUntil(*alice.peer, AtLeast(relayedToGame.size())), relayedToGame);
        EXPECT_EQ(ReceiveUntil(*alice.chat, AtLeast(relayedToChat.size())), relayedToChat);
    };
    round(); // warm: the map name, the game address and the buffers are set once
    round();
    TakeLog();
    const uint32_t before = aMemoryGetStatistics().accumulatedUnitCount;
    for (int i = 0; i < 20; ++i)
        round();
    EXPECT_EQ(aMemoryGetStatistics().accumulatedUnitCount, before);
    EXPECT_EQ(TakeLog(), Lines{});
}

} // namespace
