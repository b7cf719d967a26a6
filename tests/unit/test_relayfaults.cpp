// Relay faults over loopback sockets: floods that must not hold a pass, peers that stop reading, zero
// bytes, over-long lines. Every line that reaches a live link must come out once, whole and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "relayfixture.h"
#include "tervanmetrics.h"

namespace {

using relaytest::PeerSocket;
using Lines = std::vector<std::string>;

// Numbered lines "<prefix><n> ..." of about 80 bytes each, as one text.
std::string NumberedLines(const std::string& prefix, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + std::to_string(i) + " " + std::string(60, 'x') + "\n";
    return text;
}

class RelayFaults : public relaytest::RelayTest {
protected:
    // Passes while the peer collects what arrives, until it holds all of `expected` (or too many passes).
    std::string PumpInto(PeerSocket& peer, size_t expected, int maxPasses = 20000)
    {
        std::string text;
        for (int i = 0; i < maxPasses && text.size() < expected; ++i) {
            RunFramePass();
            text += peer.Receive(0);
        }
        return text;
    }
};

TEST_F(RelayFaults, FloodIsReadInBoundedPassesAndRelayedWholeAndInOrder)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    const std::string flood = NumberedLines("GAMEOPT #Alice :", 3000); // about 240 KiB
    ASSERT_TRUE(alice.peer->SendText(flood));
    aSleepMilliseconds(50); // all of it waits in the socket

    RunFramePass();
    std::string first = alice.chat->Receive(50);
    EXPECT_GT(first.size(), 0u);
    EXPECT_LE(first.size(), static_cast<size_t>(TervanConnection::MaxBatchBytes))
        << "one pass took more than its share of the flood";

    EXPECT_EQ(first + PumpInto(*alice.chat, flood.size() - first.size()), flood);
}

TEST_F(RelayFaults, ZeroBytesAreRemovedAndTheTextAroundThemKeptInBothDirections)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    using namespace std::string_literals;

    alice.peer->SendText("GAMEOPT #Alice :a\0b\nGAMEOPT #Alice :next\n\0\0GAMEOPT #Alice :last\n"s);
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds(":last\n")),
              "GAMEOPT #Alice :ab\nGAMEOPT #Alice :next\nGAMEOPT #Alice :last\n");

    alice.chat->SendText(":irc 001 Alice :a\0b\n\0:irc 002 Alice :next\n"s);
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds(":next\n")), ":irc 001 Alice :ab\n:irc 002 Alice :next\n");
}

TEST_F(RelayFaults, LineOverTheLimitFromTheChatServerIsDroppedWholeAndLogged)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();

    std::string huge = ":irc 372 Alice :" + std::string(TervanConnection::PartialLineLimit + 100, 'h') + "\n";
    alice.chat->SendText(huge + ":irc 376 Alice :after\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds(":after\n")), ":irc 376 Alice :after\n");
    EXPECT_EQ(TakeLog(), Lines{"Error: [Alice] Dropped a line of more than 65536 bytes from WOL."});
}

// The chat server sends far more than the socket buffers hold while the game server reads nothing:
// the connection holds a bounded amount, the chat server waits, and later everything arrives.
TEST_F(RelayFaults, GameServerThatStopsReadingHoldsTheChatServerBackAndLosesNothing)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    const std::string flood = NumberedLines(":irc NOTE Alice :", 100000); // about 8 MiB, more than the socket buffers hold
    std::thread sender([&] { alice.chat->SendText(flood); });

    unsigned mostQueued = 0;
    for (int i = 0; i < 20000 && mostQueued == 0; ++i) {
        RunFramePass();
        mostQueued = alice.connection->GetQueuedForGameServer();
    }
    for (int i = 0; i < 300; ++i) {
        RunFramePass();
        mostQueued = std::max(mostQueued, alice.connection->GetQueuedForGameServer());
    }
    EXPECT_GT(mostQueued, 0u) << "the game server's socket never filled up";
    EXPECT_LE(mostQueued, TervanSendQueue::HighWater + TervanConnection::MaxBatchBytes + 200);

    std::string received = PumpInto(*alice.peer, flood.size(), 200000);
    sender.join();
    EXPECT_EQ(received.size(), flood.size());
    EXPECT_TRUE(received == flood) << "lines were lost, split or reordered";
}

// The same the other way round; a chat server that stops reading must not hold the pass either.
TEST_F(RelayFaults, ChatServerThatStopsReadingHoldsTheGameServerBackAndLosesNothing)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    const std::string flood = NumberedLines("GAMEOPT #Alice :", 100000);
    std::thread sender([&] { alice.peer->SendText(flood); });

    unsigned mostQueued = 0;
    for (int i = 0; i < 20000 && mostQueued == 0; ++i) {
        RunFramePass();
        mostQueued = alice.connection->GetQueuedForChatServer();
    }
    for (int i = 0; i < 300; ++i) {
        RunFramePass();
        mostQueued = std::max(mostQueued, alice.connection->GetQueuedForChatServer());
    }
    EXPECT_GT(mostQueued, 0u) << "the chat server's socket never filled up";
    EXPECT_LE(mostQueued, TervanSendQueue::HighWater + TervanConnection::MaxBatchBytes + 200);

    std::string received = PumpInto(*alice.chat, flood.size(), 200000);
    sender.join();
    EXPECT_EQ(received.size(), flood.size());
    EXPECT_TRUE(received == flood) << "lines were lost, split or reordered";
}

// A game server without a link whose every STARTG is answered at once, and which never reads: its
// answers pile up, so it is no longer read, however much each answer outweighs its line.
TEST_F(RelayFaults, UnlinkedGameServerFloodingStartgWithoutReadingHoldsOnlyABoundedQueue)
{
    std::unique_ptr<PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    TervanConnection* flooder = A_NEW TervanConnection(accepted, chatListener->Port());
    const std::string nick(4000, 'n');
    ASSERT_TRUE(peer->SendText("NICK " + nick + "\n"));
    // Small enough for the socket buffers to take at once; its answers (40 MB) are far more.
    std::string startgs;
    for (int i = 0; i < 5000; ++i)
        startgs += "STARTG u :x,\n";
    ASSERT_TRUE(peer->SendText(startgs));

    LinkedGameServer bystander = LinkAlice();
    ASSERT_TRUE(bystander.chat);
    const unsigned answerSize = static_cast<unsigned>(2 * nick.size() + 64);
    unsigned mostQueued = 0;
    for (int i = 0; i < 500; ++i) {
        RunFramePass();
        mostQueued = std::max(mostQueued, flooder->GetQueuedForGameServer());
    }
    EXPECT_GT(mostQueued, 0u) << "the flooder's socket never filled up";
    EXPECT_LE(mostQueued, TervanSendQueue::HighWater + answerSize);

    bystander.peer->SendText("GAMEOPT #Alice :still relayed\n");
    EXPECT_EQ(ReceiveUntil(*bystander.chat, Holds("\n")), "GAMEOPT #Alice :still relayed\n");
}

// A game server whose every line is costly (each STARTG without a link makes an answer and log
// lines) gets a bounded number of lines per pass, however many one read brought; the rest follow in
// the next passes, none lost.
TEST_F(RelayFaults, CostlyLinesAreHandledABoundedNumberPerPass)
{
    relaytest::GameServer flooder = ConnectGameServer();
    ASSERT_TRUE(flooder.connection);
    const int count = 1000;
    std::string startgs = "NICK Flood\n";
    for (int i = 0; i < count; ++i)
        startgs += "STARTG u :x,\n"; // 1,000 lines: one read of 16 KiB holds them all
    ASSERT_TRUE(flooder.peer->SendText(startgs));
    TervanMetrics::Counter& answered = g_metrics.fakeStartg[TervanMetrics::FakeStartgNoChatLink];
    const std::uint64_t before = answered.load();

    std::uint64_t mostInOnePass = 0;
    std::string received;
    for (int pass = 0; pass < 2000 && answered.load() - before < static_cast<std::uint64_t>(count); ++pass) {
        const std::uint64_t start = answered.load();
        RunFramePass();
        mostInOnePass = std::max<std::uint64_t>(mostInOnePass, answered.load() - start);
        received += flooder.peer->Receive(0);
    }
    EXPECT_EQ(answered.load() - before, static_cast<std::uint64_t>(count)) << "lines were lost";
    EXPECT_GT(mostInOnePass, 0u);
    EXPECT_LE(mostInOnePass, TervanConnection::MaxLinesPerPass);
}

} // namespace
