// Tests of the filter for lines from the game server: login capture, topic check and map name,
// fake ping, and the game-start answer when there is no link.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "relayfixture.h"

namespace {

using Lines = std::vector<std::string>;

class GameServerLines : public relaytest::RelayTest {
protected:
    void SetUp() override
    {
        RelayTest::SetUp();
        if (HasFatalFailure())
            return;
        game = ConnectGameServer();
        ASSERT_TRUE(game.connection);
    }

    // Runs the line through the filter; `line` gets the text as it would be relayed.
    bool Handle(std::string& line)
    {
        aString text(line.c_str());
        bool keep = game.connection->HandleGameServerLine(text);
        line = text.GetBuffer() ? text.GetBuffer() : "";
        return keep;
    }
    bool Handle(const char* line)
    {
        std::string text(line);
        return Handle(text);
    }

    static std::string Str(const aString& text) { return text.GetBuffer() ? text.GetBuffer() : ""; }

    relaytest::GameServer game;
};

TEST_F(GameServerLines, LoginLinesAreCapturedByTheirFirstCharactersAndRelayed)
{
    struct Step {
        const char* line;
        int version0, version1;
        const char* nick;
        const char* apgar;
        const char* serial;
    };
    // One script on one connection: each step shows every captured value afterwards.
    const Step steps[] = {
        {"CVERS 11 9472", 11, 9472, "", "", ""},
        {"cvers 7", 7, 0, "", "", ""},
        {"NICK Alice\t\r", 7, 0, "Alice", "", ""},
        {"NICKNAME Bob", 7, 0, "Bob", "", ""},
        {"nick Alice extra words", 7, 0, "Alice", "", ""},
        {"NIC Carl", 7, 0, "Alice", "", ""},
        {"APGAR abcdefgh\r", 7, 0, "Alice", "abcdefgh\r", ""},
        {"apgar xyz 0", 7, 0, "Alice", "xyz", ""},
        {"SERIA 1", 7, 0, "Alice", "xyz", ""},
        {"SERIAL 1234567890\r", 7, 0, "Alice", "xyz", "1234567890\r"},
        {"JOINGAME #Alice 2 8 21 3 1 0 0", 7, 0, "Alice", "xyz", "1234567890\r"},
        {"NICK", 7, 0, "", "xyz", "1234567890\r"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        std::string line = step.line;
        EXPECT_TRUE(Handle(line));
        EXPECT_EQ(line, step.line) << "relayed unchanged";
        EXPECT_EQ(game.connection->GetClientVersion(0), step.version0);
        EXPECT_EQ(game.connection->GetClientVersion(1), step.version1);
        EXPECT_EQ(Str(game.connection->GetNick()), step.nick);
        EXPECT_EQ(Str(game.connection->GetApgar()), step.apgar);
        EXPECT_EQ(Str(game.connection->GetSerial()), step.serial);
    }
    EXPECT_EQ(TakeLog(), Lines{});
}

std::string Topic(const std::string& fields)
{
    return "TOPIC #Alice x " + fields;
}

// How the event log shows a peer's line: its control bytes written as \xNN.
std::string AsLogged(const std::string& line)
{
    std::string shown;
    for (unsigned char byte : line) {
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned>(byte));
        shown += byte < 0x20 || byte == 0x7f ? std::string(escaped) : std::string(1, static_cast<char>(byte));
    }
    return shown;
}

TEST_F(GameServerLines, TopicGivesTheMapNameOrIsDroppedWhenItsLengthsAreBroken)
{
    struct Case {
        const char* name;
        std::string line;
        bool keep;
        const char* map; // the map name afterwards (an invalid topic leaves the last one)
        int error;       // 0, or the number of the error line
    };
    ASSERT_TRUE(Handle("NICK Alice"));
    const Case cases[] = {
        {"second field is the map file", Topic("#abc-island_01.map"), true, "island_01", 0},
        {"empty second field is an empty name", Topic("!a and"), true, "", 0},
        {"map name cut to its length", Topic("#abc$island_two.map"), true, "isla", 0},
        {"blanks inside the fields", Topic("#a c-island_01.map and more"), true, "island_01", 0},
        {"no dot: name stays whole", Topic("#abc(mapname"), true, "mapname", 0},
        {"only the last dot counts", Topic("#abc-my.map.v2.mpr"), true, "my.map.v2", 0},
        {"control character first", Topic("\x1f" "abc-island_01.map"), false, "my.map.v2", 1},
        {"byte above 127 first", Topic("\xc1" "abc-island_01.map"), false, "my.map.v2", 1},
        {"no fourth word", "TOPIC #Alice x", false, "my.map.v2", 1},
        {"second length missing", Topic("#ab"), false, "my.map.v2", 2},
        {"second length a control character", Topic("#abc\x1fisland"), false, "my.map.v2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = c.line;
        EXPECT_EQ(Handle(line), c.keep);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(Str(game.connection->GetMapName()), c.map);
        Lines log;
        if (c.error) // the message carries a line feed of its own: an empty line follows
            log = {"Error: [" + std::to_string(c.error) + "] Invalid TOPIC detected from Alice -> " + AsLogged(c.line), ""};
        EXPECT_EQ(TakeLog(), log);
    }
}

TEST_F(GameServerLines, FakePingBlanksThePingFiguresOfAValidTopic)
{
    struct Case {
        const char* name;
        bool fakePing;
        std::string line;
        std::string relayed;
    };
    const std::string map = "#abc-island_01.map ";
    const Case cases[] = {
        {"last 17 characters, every occurrence in any case", true,
         Topic(map + "ABCDEFGHIJKLMNOPQ abcdefghijklmnopq"), Topic(map + "0000000000000000 0000000000000000")},
        {"the 17 characters ending 14 before the end when a bar stands there", true,
         Topic(map + "p1111122222333334|aaaaaaaaaaaaaa"), Topic(map + "p0000000000000000aaaaaaaaaaaaaa")},
        {"switch off", false, Topic(map + "ABCDEFGHIJKLMNOPQ abcdefghijklmnopq"),
         Topic(map + "ABCDEFGHIJKLMNOPQ abcdefghijklmnopq")},
        {"shorter than 17", true, "TOPIC # x !a!", "TOPIC # x !a!"},
        {"bar case shorter than 31", true, "TOPIC # x !a!|abcdefghijklmn", "TOPIC # x !a!|abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->FakePing = c.fakePing;
        std::string line = c.line;
        EXPECT_TRUE(Handle(line));
        EXPECT_EQ(line, c.relayed);
    }
}

TEST_F(GameServerLines, GameStartWithoutLinkIsAnsweredAtOnceAndLaterOnesAreMapChanges)
{
    ASSERT_TRUE(Handle("NICK Alice"));
    ASSERT_TRUE(Handle(Topic("#abc-island_01.map").c_str()));
    TakeLog();

    struct Case {
        const char* log;
    };
    const Case cases[] = {{"[Alice] Game started: island_01"}, {"[Alice] Map change: island_01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        std::string line = "STARTG u :Alice";
        EXPECT_TRUE(Handle(line));
        EXPECT_EQ(line, "STARTG u :Alice");
        EXPECT_EQ(TakeLog(), (Lines{c.log, "WOL is not connected or logged on. Sending fake STARTG..."}));
        std::string fake = game.peer->Receive(200);
        // No USERIP answer yet: the game server's own address as Tervan sees it.
        const std::string prefix = ":Alice!u@h STARTG u :Alice 127.0.0.1 :1 ";
        EXPECT_EQ(fake.compare(0, prefix.size(), prefix), 0) << fake;
        EXPECT_EQ(fake.back(), '\n');
        EXPECT_TRUE(game.connection->HasGameStarted());
        EXPECT_FALSE(game.connection->IsWaitingForStartg());
    }
}

} // namespace
