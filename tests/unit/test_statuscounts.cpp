// test_statuscounts.cpp - the relay's counters and link states, as the status snapshot reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "relayfixture.h"
#include "tervanmetrics.h"
#include "tervanstatussnapshot.h"

namespace {

using State = TervanConnection::LinkState;

// The counters are process-wide: each test compares with what they held when it started.
struct CounterMark {
    // Taken when the mark is constructed, so its place in a test decides what is counted: a mark
    // set before LinkAlice() includes that link's connect, one set after it does not.
    TervanStatusSnapshot start = TakeStatusSnapshot();
    TervanStatusSnapshot Now() const { return TakeStatusSnapshot(); }
};

class StatusCounts : public relaytest::RelayTest {
protected:
    static std::uint64_t Delta(std::uint64_t now, std::uint64_t start) { return now - start; }
};

TEST_F(StatusCounts, RelayedAndDroppedLinesAreCountedEachWayAndPerConnection)
{
    // Set before the link is made, which is why chatConnects is expected to grow by 1 below.
    CounterMark mark;
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    // The game server's login lines came before any link, but the login block carries them: not lost.
    TervanStatusSnapshot now = mark.Now();
    EXPECT_EQ(Delta(now.droppedLines[TervanMetrics::DropNoChatLink], mark.start.droppedLines[TervanMetrics::DropNoChatLink]),
              0u);
    EXPECT_EQ(Delta(now.chatConnects, mark.start.chatConnects), 1u);

    const std::string toChat = "JOINGAME #Alice 2 8 21 3 1 0 0\nGAMEOPT #Alice :abc\n";
    // One send carries two lines. The relay counts lines and not sends, so 2 is expected, and the
    // byte count includes both line ends because it equals the size of the whole text.
    alice.peer->SendText(toChat);
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("abc\n")), toChat);
    alice.chat->SendText(":Bob!u@h PRIVMSG Alice :hi\n:irc 379 Alice :ok\n");
    // Two lines were sent and the second alone arrives: the PRIVMSG is held back. That gives one
    // relayed line towards the game server and one DropFiltered below.
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds(":ok\n")), ":irc 379 Alice :ok\n");

    now = mark.Now();
    const int chat = TervanMetrics::ToChatServer;
    const int game = TervanMetrics::ToGameServer;
    EXPECT_EQ(Delta(now.relayedLines[chat], mark.start.relayedLines[chat]), 2u);
    EXPECT_EQ(Delta(now.relayedBytes[chat], mark.start.relayedBytes[chat]), toChat.size());
    EXPECT_EQ(Delta(now.relayedLines[game], mark.start.relayedLines[game]), 1u);
    EXPECT_EQ(Delta(now.relayedBytes[game], mark.start.relayedBytes[game]), std::string(":irc 379 Alice :ok\n").size());
    EXPECT_EQ(Delta(now.droppedLines[TervanMetrics::DropFiltered], mark.start.droppedLines[TervanMetrics::DropFiltered]),
              1u);

    ASSERT_EQ(now.connections.size(), 1u);
    // Refers into the snapshot, so the snapshot must not be reassigned while the record is in use.
    const TervanConnectionRecord& record = now.connections[0];
    EXPECT_EQ(record.nick, "Alice");
    EXPECT_EQ(record.linkState, "up");
    // No mark is needed, since these counts belong to a connection made in this test. The 2 also
    // shows that the login block sent at linking is not counted as relayed lines.
    EXPECT_EQ(record.linesToChatServer, 2u);
    EXPECT_EQ(record.linesToGameServer, 1u);
    // The port at the peer's own end is the one the relay sees as the game server's address.
    EXPECT_EQ(record.gameServerAddress, "127.0.0.1:" + std::to_string(alice.peer->LocalPort()));
    EXPECT_EQ(now.CountLinks("up"), 1u);
}

TEST_F(StatusCounts, WatchdogDropWaitsToReconnectAndTheReconnectIsCounted)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    // Set after the link is up, so the first connect is left out and the single chatConnects
    // expected at the end is the reconnect.
    CounterMark mark;
    EXPECT_EQ(alice.connection->GetLinkState(), State::Up);

    Advance(10.0f, 31); // past the 300 s watchdog without a word from the chat server
    EXPECT_EQ(alice.connection->GetLinkState(), State::WaitingToReconnect);
    TervanStatusSnapshot now = mark.Now();
    EXPECT_EQ(Delta(now.watchdogDrops, mark.start.watchdogDrops), 1u);
    EXPECT_EQ(now.connections.at(0).linkState, "waiting_to_reconnect");
    // The drop by itself is no attempt. The counter moves once the waiting time has passed and a
    // new connect begins.
    EXPECT_EQ(Delta(now.reconnectAttempts, mark.start.reconnectAttempts), 0u);

    // Sixteen steps of one second outlast the wait before the reconnect. The state is then
    // Connecting, and it becomes Up only after the test has accepted the connection and run
    // further passes.
    Advance(1.0f, 16);
    EXPECT_EQ(alice.connection->GetLinkState(), State::Connecting);
    std::unique_ptr<relaytest::PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    ASSERT_TRUE(PumpUntil([&] { return alice.connection->GetLinkState() == State::Up; }));
    now = mark.Now();
    EXPECT_EQ(Delta(now.reconnectAttempts, mark.start.reconnectAttempts), 1u);
    EXPECT_EQ(Delta(now.chatConnects, mark.start.chatConnects), 1u);
    EXPECT_EQ(Delta(now.chatConnectFailures, mark.start.chatConnectFailures), 0u);
    const TervanConnectionRecord& record = now.connections.at(0);
    EXPECT_EQ(record.reconnects, 1u);
    // The reason for the last link's end stays in the record while the next link is already up.
    EXPECT_EQ(record.lastLinkEnd, "silent");
    // Zero or more means a link that is up. The backup server test below expects a negative value
    // after a failed connect.
    EXPECT_GE(record.secondsLinkUp, 0.0);
    EXPECT_EQ(record.chatServer, "127.0.0.1:" + std::to_string(chatListener->Port()));
    EXPECT_EQ(record.chatServerSource, "ServerIP");
}

// Lines that arrive while no link is up: the login lines are kept for the login block, every other
// line is lost and counted (USERIP and SETOPTIONS only start like login lines).
TEST_F(StatusCounts, OnlyLinesThatTheLoginBlockDoesNotCarryCountAsDroppedWithoutALink)
{
    struct LineCase {
        const char* line;
        std::uint64_t dropped;
    };
    // The entries in small letters must be recognised as login lines just like those in capitals.
    // JOINGAME stands for the ordinary lines that are lost without a link.
    const LineCase cases[] = {
        {"CVERS 11 3072", 0}, {"PASS secret", 0},          {"nick Bob", 0},         {"apgar abcdefgh 0", 0},
        {"USER UserName HostName x :RealName", 0},          {"verchk 32512 720916", 0}, {"SETOPT 17,33", 0},
        {"USERIP", 1},        {"JOINGAME #Bob 2 8 12 3 1 0 0", 1}, {"SETOPTIONS 1", 1},
    };
    relaytest::GameServer lone = ConnectGameServer(); // no SERIAL line: it never links
    ASSERT_TRUE(lone.connection);
    for (const LineCase& each : cases) {
        // A new mark for each line keeps the drops of the earlier lines out of its result.
        CounterMark mark;
        const std::uint64_t relayedBefore = lone.connection->GetLinesToChatServer();
        lone.peer->SendText(std::string(each.line) + "\n");
        // For a line with an expected 0 this condition holds from the start, so it is the five
        // passes below that give the relay time to read the line.
        ASSERT_TRUE(PumpUntil([&] {
            return Delta(mark.Now().droppedLines[TervanMetrics::DropNoChatLink],
                         mark.start.droppedLines[TervanMetrics::DropNoChatLink]) >= each.dropped;
        }));
        Pump(5); // a line counted twice would show now
        TervanStatusSnapshot now = mark.Now();
        const int noLink = TervanMetrics::DropNoChatLink;
        EXPECT_EQ(Delta(now.droppedLines[noLink], mark.start.droppedLines[noLink]), each.dropped) << each.line;
        // A line that arrives without a link must not appear as relayed either, whether it was
        // kept or dropped.
        EXPECT_EQ(lone.connection->GetLinesToChatServer(), relayedBefore) << each.line;
    }
    EXPECT_EQ(lone.connection->GetNick(), "Bob") << "the login line was read";
}

TEST_F(StatusCounts, TheRecordNamesTheBackupServerItIsOn)
{
    // Nothing listens on this port, so the first connect is refused and the relay has a reason to
    // move on to the backup.
    const unsigned short refusing = relaytest::UnusedPort();
    ASSERT_NE(refusing, 0);
    const std::string backup = "127.0.0.1:" + std::to_string(chatListener->Port());
    settings->BackupServers.Add(aString(backup.c_str()));
    relaytest::GameServer game = ConnectGameServer(refusing); // ServerIP on the game server's port refuses
    ASSERT_TRUE(game.connection);
    game.peer->SendText(relaytest::LoginLines);
    ASSERT_TRUE(PumpUntil([&] { return game.connection->GetLinkState() == State::WaitingToReconnect; }));
    // A copy and not a reference: the record is used after the snapshot it came from, and it is
    // assigned again once the backup link is up.
    TervanConnectionRecord record = TakeStatusSnapshot().connections.at(0);
    // While the relay waits to reconnect, the record still names the server that refused, not the
    // one it will try next.
    EXPECT_EQ(record.chatServer, "127.0.0.1:" + std::to_string(refusing));
    EXPECT_EQ(record.chatServerSource, "ServerIP");
    EXPECT_EQ(record.lastLinkEnd, "connect_failed");
    EXPECT_LT(record.secondsLinkUp, 0.0);

    Advance(1.0f, 16);
    std::unique_ptr<relaytest::PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    ASSERT_TRUE(PumpUntil([&] { return game.connection->GetLinkState() == State::Up; }));
    record = TakeStatusSnapshot().connections.at(0);
    EXPECT_EQ(record.chatServer, backup);
    // The number is the place in the BackupServers list, counted from 1: the one entry added above
    // is number 1.
    EXPECT_EQ(record.chatServerSource, "BackupServers 1");
    // An attempt at a different server counts as a reconnect of the same connection.
    EXPECT_EQ(record.reconnects, 1u);
    EXPECT_EQ(record.linkState, "up");
}

TEST_F(StatusCounts, FailedConnectIsCountedAndTheStateRecordsWhenItChanged)
{
    CounterMark mark;
    relaytest::GameServer game = ConnectGameServer(relaytest::UnusedPort());
    ASSERT_TRUE(game.connection);
    // Connecting a game server does not start a link; the login lines sent next do.
    EXPECT_EQ(game.connection->GetLinkState(), State::None);
    game.peer->SendText(relaytest::LoginLines);
    ASSERT_TRUE(PumpUntil([&] { return game.connection->GetLinkState() == State::WaitingToReconnect; }));
    // Kept to compare with the value after five more passes. If a pass set the same state again
    // and restarted its time, the two would differ.
    const long long changed = game.connection->GetLinkStateSince();
    EXPECT_LE(changed, aMonotonicMilliseconds());
    Pump(5);
    EXPECT_EQ(game.connection->GetLinkStateSince(), changed) << "a state that stays keeps its start";
    TervanStatusSnapshot now = mark.Now();
    EXPECT_EQ(Delta(now.chatConnectFailures, mark.start.chatConnectFailures), 1u);
    EXPECT_EQ(now.CountLinks("waiting_to_reconnect"), 1u);
}

TEST_F(StatusCounts, GameStartsAndFakeStartgAreCountedByCause)
{
    CounterMark mark;
    // Without a SERIAL line there is no link: the game start is answered at once.
    relaytest::GameServer lone = ConnectGameServer();
    ASSERT_TRUE(lone.connection);
    // The first STARTG starts a game and the second, coming while it runs, is a map change.
    // Neither can go to a chat server, so both are answered by the relay and counted under
    // FakeStartgNoChatLink.
    lone.peer->SendText("NICK Bob\nSTARTG u :Bob\nSTARTG u :Bob\n");
    ASSERT_TRUE(PumpUntil([&] { return lone.connection->HasGameStarted(); }));
    // HasGameStarted() is already true after the first STARTG; these passes let the second one be
    // read as well.
    Pump(5);

    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    alice.peer->SendText("STARTG u :Alice\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "STARTG u :Alice\n");
    // The chat server received Alice's STARTG but never answers it. Eleven seconds are enough for
    // the relay to give up waiting and answer by itself, which is the one FakeStartgTimeout below.
    Advance(1.0f, 11);

    TervanStatusSnapshot now = mark.Now();
    // One start for Bob and one for Alice. Bob's second STARTG is in mapChanges instead.
    EXPECT_EQ(Delta(now.gamesStarted, mark.start.gamesStarted), 2u);
    EXPECT_EQ(Delta(now.mapChanges, mark.start.mapChanges), 1u);
    const int timeout = TervanMetrics::FakeStartgTimeout;
    const int noLink = TervanMetrics::FakeStartgNoChatLink;
    EXPECT_EQ(Delta(now.fakeStartg[noLink], mark.start.fakeStartg[noLink]), 2u);
    EXPECT_EQ(Delta(now.fakeStartg[timeout], mark.start.fakeStartg[timeout]), 1u);
    EXPECT_EQ(now.CountGamesInProgress(), 2u);
}

// A game server chooses its nickname's length; the snapshot keeps a bounded part and says it cut.
TEST_F(StatusCounts, LongNicknamesAreCutInTheRecord)
{
    relaytest::GameServer shortName = ConnectGameServer();
    relaytest::GameServer longName = ConnectGameServer();
    ASSERT_TRUE(shortName.connection && longName.connection);
    const std::string nick(20000, 'n');
    shortName.peer->SendText("NICK Bob\n");
    longName.peer->SendText("NICK " + nick + "\n");
    // The connection itself holds all 20000 bytes of the nickname; the cut is made when the record
    // is written.
    ASSERT_TRUE(PumpUntil([&] { return longName.connection->GetNick().GetLength() == nick.size(); }));
    ASSERT_TRUE(PumpUntil([&] { return shortName.connection->GetNick().GetLength() == 3; }));

    bool sawShort = false, sawLong = false;
    for (const TervanConnectionRecord& record : TakeStatusSnapshot().connections) {
        if (record.nick == "Bob") {
            sawShort = true;
            EXPECT_FALSE(record.nickCut);
        } else {
            sawLong = true;
            EXPECT_EQ(record.nick, nick.substr(0, TervanConnectionRecord::MaxNickBytes));
            EXPECT_TRUE(record.nickCut);
        }
    }
    EXPECT_TRUE(sawShort && sawLong);
}

// A snapshot taken a slice of connections at a time (so that thousands of them do not hold up a
// pass): connections that leave between two slices, the one it was to read next among them, are not
// read, one that arrives meanwhile is, and a slice records no more than it was given.
TEST_F(StatusCounts, SnapshotTakenInSlicesFollowsConnectionsThatComeAndGo)
{
    std::vector<relaytest::GameServer> servers;
    // Connects a game server and returns once the relay has read its nickname, so the connections
    // enter the registry in the order of the calls. The buffer is checked first because a
    // std::string must not be built from a null pointer.
    auto connect = [&](const std::string& nick) {
        servers.push_back(ConnectGameServer());
        servers.back().peer->SendText("NICK " + nick + "\n");
        TervanConnection* connection = servers.back().connection;
        return connection && PumpUntil([&] {
                   const aString& held = connection->GetNick();
                   return held.GetBuffer() && std::string(held.GetBuffer(), held.GetLength()) == nick;
               });
    };
    for (const char* nick : {"n0", "n1", "n2", "n3", "n4"})
        ASSERT_TRUE(connect(nick)) << nick;
    auto connectionsInRegistry = [] { // dead ones too, until they are deleted
        unsigned count = 0;
        for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object))
            count += object->AsConnection() ? 1 : 0;
        return count;
    };

    TervanStatusSnapshotTaker taker;
    // Step() takes the largest number of connections to read and returns true when none are left.
    // With five connections, the first two are read and n2 is next.
    ASSERT_FALSE(taker.Step(2)) << "n0 and n1 are read, the others wait";
    // Closing the peers of n2 and n3 removes the very connection at which the next slice would
    // have started.
    servers[2].peer.reset();
    servers[3].peer.reset();
    ASSERT_TRUE(PumpUntil([&] { return connectionsInRegistry() == 3; })) << "n2 and n3 are deleted";
    ASSERT_TRUE(connect("n5"));
    // After n2 and n3 are gone and n5 has come, exactly n4 and n5 remain. A slice of two therefore
    // finishes the snapshot.
    ASSERT_TRUE(taker.Step(2));

    std::vector<std::string> nicks;
    for (const TervanConnectionRecord& record : taker.Finish().connections)
        nicks.push_back(record.nick);
    // The order counts too: the records follow the registry, with the newcomer at the end.
    EXPECT_EQ(nicks, (std::vector<std::string>{"n0", "n1", "n4", "n5"}));
    EXPECT_FALSE(taker.IsTaking());
}

} // namespace
