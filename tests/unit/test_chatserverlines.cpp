// Tests of the filter for lines from the chat server: ignore list, echo log, dropped commands,
// the closing-link rule, password rejection and the events the connection picks up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayfixture.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds single lines to a connection's chat server filter and checks the answer, the log and the
// state of the connection. SetUp fills the ignore list and names a game server Alice; each test
// then passes lines through Handle, which returns true for a line that is to be relayed. Reading
// the log also empties it, so each check sees just the entries since the one before.
class ChatServerLines : public relaytest::RelayTest {
protected:
    void SetUp() override
    {
        RelayTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so this one has to
        // stop by itself before it uses what may not have been made.
        if (HasFatalFailure())
            return;
        settings->IgnoreUsers.Add(aString("bob"));
        // A sender without an exclamation mark runs to the end of the line in the table below, so
        // this entry matches ":irc.server 002 x" but not ":irc.server 001 Alice :Welcome".
        settings->IgnoreUsers.Add(aString("irc.server 002 x"));
        settings->IgnoreList.Prepare(settings->IgnoreUsers);
        game = ConnectAlice();
    }

    relaytest::GameServer ConnectAlice()
    {
        relaytest::GameServer alice = ConnectGameServer();
        // The ASSERT macros can only leave a function that returns nothing, so this one records
        // the failure and goes on with a null check.
        EXPECT_TRUE(alice.connection);
        if (alice.connection) {
            aString nick("NICK Alice");
            alice.connection->HandleGameServerLine(nick);
        }
        // Drops what connecting and naming wrote to the log.
        TakeLog();
        return alice;
    }

    static bool Handle(TervanConnection* connection, const std::string& text)
    {
        aString line(text.c_str());
        bool keep = connection->HandleChatServerLine(line);
        EXPECT_STREQ(line.GetBuffer(), text.c_str()) << "the line is never rewritten";
        return keep;
    }

    // The buffer of an aString may be null, which std::string must not be built from.
    static std::string Str(const aString& text) { return text.GetBuffer() ? text.GetBuffer() : ""; }

    relaytest::GameServer game;
};

TEST_F(ChatServerLines, LinesAreDroppedOrRelayedAndLoggedByTheirSenderAndCommand)
{
    struct Case {
        const char* line;
        bool keep;
        Lines log;
    };
    // One connection takes the rows in this order. Names and commands match in any case, as BOB
    // and notice show, and a PRIVMSG is dropped even when Alice sent it herself.
    const Case cases[] = {
        {":Bob!u@h PRIVMSG Alice :hi", false, {"[Alice] Ignored command from Bob"}},
        {":BOB!u@h JOIN :#Alice", false, {"[Alice] Ignored command from BOB"}},
        {":Carl!u@h PRIVMSG Alice :hi", false, {}},
        {":Carl!u@h notice Alice :hi", false, {}},
        {":alice!u@h JOINGAME #Alice 1 8 21", true, {"[Alice] IN from alice - JOINGAME #Alice 1 8 21"}},
        {":Alice!u@h QUIT :bye now", true, {"[Alice] IN from Alice - QUIT :bye now"}},
        {":Alice!u@h PRIVMSG #Alice :self", false, {}},
        {":Carl!u@h JOINGAME #Alice 1 8 21", true, {}},
        {":irc.server 001 Alice :Welcome", true, {}},
        {":irc.server 002 x", false, {"[Alice] Ignored command from irc.server 002 x"}},
        {":irc ERROR :Closing Link: before the game", true, {}},
        {": 372 u :- Error: invalid password\r", true, {}},
        {":irc 372 u :- message of the day", true, {}},
        {":irc 379 u :ok", true, {"[Alice] Logged on successfully."}},
        {":irc STARTG u :Alice 1.2.3.4 :1 1234", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Handle(game.connection, c.line), c.keep);
        EXPECT_EQ(TakeLog(), c.log);
    }
    // The password row ends in a carriage return and so is not taken for a rejection; the
    // connection must have survived it.
    EXPECT_FALSE(game.connection->IsDead());
    EXPECT_EQ(game.peer->Receive(20), "") << "the filter sends nothing itself";
}

TEST_F(ChatServerLines, ClosingLinkIsHiddenOnlyOnceTheGameHasStarted)
{
    const std::string line = ":irc ERROR :Closing Link: server going down";
    EXPECT_TRUE(Handle(game.connection, line));
    aString startg("STARTG u :Alice");
    // Only the game server's own STARTG lies between the two checks, so it alone turns the answer
    // for the same line from true to false.
    game.connection->HandleGameServerLine(startg);
    EXPECT_FALSE(Handle(game.connection, line));
}

TEST_F(ChatServerLines, FirstUserIpSetsTheGameAddressForGood)
{
    // The tab and carriage return are left out of the stored address, though the relayed line
    // keeps them.
    EXPECT_TRUE(Handle(game.connection, ":irc USERIP Alice 10.1.2.3\t\r"));
    EXPECT_EQ(Str(game.connection->GetGameIP()), "10.1.2.3");
    EXPECT_TRUE(Handle(game.connection, ":irc USERIP Alice 10.9.9.9"));
    EXPECT_EQ(Str(game.connection->GetGameIP()), "10.1.2.3");
}

TEST_F(ChatServerLines, InvalidPasswordInAnyCaseSendsTheRejectionAndEndsTheConnection)
{
    const char* const variants[] = {": 372 u :- Error: invalid password", ": 372 U :- ERROR: INVALID PASSWORD"};
    for (const char* variant : variants) {
        SCOPED_TRACE(variant);
        // The first variant ends its connection, so each one needs a new connection.
        relaytest::GameServer alice = ConnectAlice();
        ASSERT_TRUE(alice.connection);
        EXPECT_TRUE(Handle(alice.connection, variant)) << "the line itself is still relayed";
        EXPECT_TRUE(alice.connection->IsDead());
        EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL reported invalid password. Disconnecting..."});
        EXPECT_EQ(alice.peer->Receive(200), "ERROR :closing link:(Password needed for that nickname.)");
        // The filter only marks the connection dead; later passes remove it, and the next variant
        // starts after that.
        ASSERT_TRUE(PumpUntil([&] { return !IsRegistered(alice.connection); }));
    }
}

} // namespace
