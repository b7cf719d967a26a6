// Tests of the state a hand-over carries: a reader's and a queue's contents across it, and the byte form's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tervanconnectionstate.h"
#include "tervanlinereader.h"
#include "tervansendqueue.h"

namespace {

std::vector<std::string> Take(TervanLineReader& reader)
{
    std::vector<std::string> lines;
    const char* line = nullptr;
    unsigned length = 0;
    for (;;) {
        TervanLineReader::Next next = reader.NextLine(line, length);
        if (next == TervanLineReader::Next::End)
            return lines;
        lines.push_back(next == TervanLineReader::Next::TooLong ? std::string("!") : std::string(line, length));
    }
}

std::vector<std::string> FeedAndTake(TervanLineReader& reader, const std::string& text)
{
    reader.Feed(text.data(), static_cast<unsigned>(text.size()));
    return Take(reader);
}

// A reader of a new image that took over what the old one held.
void CarryOver(const TervanLineReader& from, TervanLineReader& to)
{
    TervanReaderState state;
    from.ExportState(state);
    to.ImportState(state);
}

using Lines = std::vector<std::string>;

TEST(HandOverReader, PartialLineIsFinishedByTheNewReaderAsOneLine)
{
    TervanLineReader old;
    EXPECT_EQ(FeedAndTake(old, "PRIVMSG #game :he"), Lines{});
    TervanLineReader taken;
    CarryOver(old, taken);
    EXPECT_EQ(FeedAndTake(taken, "llo\nNEXT\n"), (Lines{"PRIVMSG #game :hello", "NEXT"}));
}

TEST(HandOverReader, TimeThePartialLineWaitedCountsInTheNewReader)
{
    TervanLineReader old;
    FeedAndTake(old, "held");
    EXPECT_FALSE(old.AgeHeldText(TervanLineReader::PartialLineWait * 0.6f));
    TervanLineReader taken;
    CarryOver(old, taken);
    EXPECT_TRUE(taken.AgeHeldText(TervanLineReader::PartialLineWait * 0.6f));
    std::string line;
    ASSERT_TRUE(taken.TakeHeldLine(line));
    EXPECT_EQ(line, "held");
}

TEST(HandOverReader, LinesPutBackForALaterPassComeOutOnceInOrder)
{
    TervanLineReader old;
    old.Feed("one\ntwo\nthr", 11);
    const char* line = nullptr;
    unsigned length = 0;
    ASSERT_EQ(old.NextLine(line, length), TervanLineReader::Next::Line);
    old.HoldUntakenLines();
    TervanLineReader taken;
    CarryOver(old, taken);
    ASSERT_TRUE(taken.HasPendingLines());
    taken.TakePendingLines();
    EXPECT_EQ(Take(taken), Lines{"two"});
    EXPECT_EQ(FeedAndTake(taken, "ee\n"), Lines{"three"});
}

TEST(HandOverReader, BatchNotTakenToItsEndIsNotLost)
{
    TervanLineReader old;
    old.Feed("a\nb\nc", 5);
    const char* line = nullptr;
    unsigned length = 0;
    ASSERT_EQ(old.NextLine(line, length), TervanLineReader::Next::Line);
    TervanLineReader taken;
    CarryOver(old, taken);
    taken.TakePendingLines();
    EXPECT_EQ(Take(taken), Lines{"b"});
    EXPECT_EQ(FeedAndTake(taken, "d\n"), Lines{"cd"});
}

TEST(HandOverReader, RestOfAnOverLongLineIsStillDropped)
{
    TervanLineReader old;
    const std::string chunk(TervanLineReader::MaxBatchBytes, 'x');
    Lines reported;
    for (unsigned sent = 0; sent <= TervanLineReader::PartialLineLimit; sent += TervanLineReader::MaxBatchBytes) {
        for (const std::string& line : FeedAndTake(old, chunk))
            reported.push_back(line);
    }
    ASSERT_EQ(reported, Lines{"!"});
    TervanLineReader taken;
    CarryOver(old, taken);
    EXPECT_EQ(FeedAndTake(taken, "tail of the long line\nok\n"), Lines{"ok"});
}

TEST(HandOverQueue, WaitingBytesOfManyBlocksGoOverInOrder)
{
    std::string bytes;
    for (unsigned i = 0; bytes.size() < 3 * TervanSendQueue::BlockSize + 100; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    TervanSendQueue old;
    old.Push(bytes.data(), static_cast<unsigned>(bytes.size()));
    TervanChannelState state;
    old.ExportState(state);
    TervanSendQueue taken;
    taken.ImportState(state);
    EXPECT_EQ(taken.GetLength(), bytes.size());
    TervanChannelState again;
    taken.ExportState(again);
    EXPECT_EQ(again.queued, bytes);
}

TervanRelayState SampleState()
{
    TervanRelayState state;
    state.listening.push_back({5, "127.0.0.1", 4000});
    state.acceptFailing = true;
    TervanConnectionState connection;
    connection.socket = 7;
    connection.peerIP = "10.1.2.3";
    connection.peerPort = 51000;
    connection.port = 4000;
    connection.clientVersion[0] = 11;
    connection.clientVersion[1] = 3072;
    connection.nick = "Host";
    connection.apgar = "abcdefgh";
    connection.serial = "1234";
    connection.holdsNick = true;
    connection.mapName = "harbor.map";
    connection.startgWaitCountdown = 4.5f;
    connection.startgWait = true;
    connection.linkState = 2;
    connection.linkStateAgeMilliseconds = 12345;
    connection.linesToChatServer = 9;
    connection.game.reader.held = "PRIVMSG #Host :par";
    connection.game.reader.heldAge = 0.05f;
    connection.game.queued = "queued for the game server\n";
    connection.link.up = true;
    connection.link.socket = 8;
    connection.link.host = "chat.example";
    connection.link.port = 4005;
    connection.link.keepAliveCountdown = 120.5f;
    connection.link.watchdog = 290.0f;
    connection.link.replay = {"JOINGAME #Host 2 128 12 3 1 0 0"};
    connection.link.lastTopic = "TOPIC #Host :game";
    connection.link.channel.queued = "TIME\n";
    state.connections.push_back(connection);
    return state;
}

TEST(HandOverStateBytes, WhatIsWrittenIsReadBackWhole)
{
    const TervanRelayState state = SampleState();
    const std::string bytes = WriteRelayState(state);
    TervanRelayState read;
    std::string why;
    ASSERT_TRUE(ReadRelayState(bytes.data(), bytes.size(), read, why)) << why;
    EXPECT_EQ(WriteRelayState(read), bytes);
    ASSERT_EQ(read.connections.size(), 1u);
    EXPECT_EQ(read.connections[0].game.reader.held, "PRIVMSG #Host :par");
    EXPECT_EQ(read.connections[0].link.keepAliveCountdown, 120.5f);
    EXPECT_EQ(read.connections[0].startgWaitCountdown, 4.5f);
    EXPECT_EQ(read.Handles(), (std::vector<TervanStateHandle>{5, 7, 8}));
}

struct Damage {
    const char* name;
    void (*apply)(std::string& bytes);
    const char* why; // part of the reason given
};

void SetVersion(std::string& bytes, char version)
{
    bytes[8] = version;
}

const Damage Damages[] = {
    {"not a state", [](std::string& bytes) { bytes[0] = 'X'; }, "not a relay state"},
    {"another version", [](std::string& bytes) { SetVersion(bytes, 2); }, "version 2"},
    {"an older version", [](std::string& bytes) { SetVersion(bytes, 0); }, "version 0"},
    {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 3); }, "as long as its header says"},
    {"header only", [](std::string& bytes) { bytes.resize(20); }, "not a relay state"},
    {"a changed byte", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x20; }, "checksum"},
    {"a byte more", [](std::string& bytes) { bytes += 'x'; }, "as long as its header says"},
};

TEST(HandOverStateBytes, DamagedStateIsRefusedWithItsReason)
{
    const std::string good = WriteRelayState(SampleState());
    for (const Damage& damage : Damages) {
        std::string bytes = good;
        damage.apply(bytes);
        TervanRelayState read;
        std::string why;
        EXPECT_FALSE(ReadRelayState(bytes.data(), bytes.size(), read, why)) << damage.name;
        EXPECT_NE(why.find(damage.why), std::string::npos) << damage.name << ": " << why;
        EXPECT_TRUE(read.connections.empty() && read.listening.empty()) << damage.name;
    }
}

TEST(HandOverStateBytes, EveryShorterStateIsRefused)
{
    const std::string good = WriteRelayState(SampleState());
    for (size_t length = 0; length < good.size(); ++length) {
        TervanRelayState read;
        std::string why;
        EXPECT_FALSE(ReadRelayState(good.data(), length, read, why)) << length;
    }
}

} // namespace
