// Tests of the two line filters as pure functions: a table of lines and what the filter decides,
// with no connection and no socket behind them.
#include <gtest/gtest.h>

#include <string>

#include "astringarray.h"
#include "tervanchatlinefilter.h"
#include "tervangamelinefilter.h"
#include "tervanignorelist.h"

namespace {

std::string Str(TervanSpan span)
{
    return span.ToString();
}

TEST(ChatLineFilter, DecidesByIgnoredSenderCommandAndGameState)
{
    using Action = TervanChatLineVerdict::Action;
    using Event = TervanChatLineVerdict::Event;
    aStringArray names;
    names.Add(aString("Bob"));
    names.Add(aString("irc.server 002 x"));
    TervanIgnoreList ignored;
    ignored.Prepare(names);

    struct Case {
        const char* line;
        bool gameStarted;
        Action action;
        Event event;
        bool echo;
        const char* sender;
        const char* detail; // the echo's text, or the USERIP address
    };
    const Case cases[] = {
        {":bob!u@h JOIN :#Alice", false, Action::DropIgnoredUser, Event::None, false, "bob", ""},
        {":irc.server 002 x", false, Action::DropIgnoredUser, Event::None, false, "irc.server 002 x", ""},
        {":Bobby!u@h JOIN :#Alice", false, Action::Relay, Event::None, false, "Bobby", ""},
        {":Carl!u@h PRIVMSG Alice :hi", false, Action::DropFiltered, Event::None, false, "Carl", ""},
        {":Carl!u@h notice Alice :hi", false, Action::DropFiltered, Event::None, false, "Carl", ""},
        {":ALICE!u@h gameopt #Alice :x", false, Action::Relay, Event::None, true, "ALICE", "gameopt #Alice :x"},
        {":Carl!u@h JOIN :#Alice", false, Action::Relay, Event::None, false, "Carl", ""},
        {":Alice!u@h PRIVMSG #Alice :self", false, Action::DropFiltered, Event::None, false, "Alice", ""},
        {"ERROR :Closing Link: bye", false, Action::Relay, Event::None, false, "RROR :Closing Link: bye", ""},
        {"ERROR :Closing Link: bye", true, Action::DropFiltered, Event::None, false, "RROR :Closing Link: bye", ""},
        {":Alice!u@h QUIT :closing link:", true, Action::DropFiltered, Event::None, true, "Alice", "QUIT :closing link:"},
        {": 372 u :- Error: invalid password", false, Action::Relay, Event::InvalidPassword, false, " 372 u :- Error: invalid password", ""},
        {": 372 u :- Error: invalid password!", false, Action::Relay, Event::None, false, " 372 u :- Error: invalid password", ""},
        {":s 379 Alice :welcome", false, Action::Relay, Event::LoggedOn, false, "s 379 Alice :welcome", ""},
        {":s STARTG u :Alice 1.2.3.4 :1 99", false, Action::Relay, Event::GameStartAnswered, false, "s STARTG u :Alice 1.2.3.4 :1 99", ""},
        {":irc USERIP Alice 10.1.2.3\t\r", false, Action::Relay, Event::UserAddress, false, "irc USERIP Alice 10.1.2.3\t\r", "10.1.2.3"},
        {":s 999 u :GETINFO", false, Action::Relay, Event::None, false, "s 999 u :GETINFO", ""},
        {"", false, Action::Relay, Event::None, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TervanChatLineContext context;
        context.nick = TervanSpan("Alice", 5);
        context.gameStarted = c.gameStarted;
        context.ignored = &ignored;
        const std::string text = c.line;
        const TervanChatLineVerdict verdict =
            FilterChatServerLine(TervanSpan(text.data(), static_cast<unsigned>(text.size())), context);
        EXPECT_EQ(verdict.action, c.action);
        EXPECT_EQ(verdict.event, c.event);
        EXPECT_EQ(verdict.echoOfOwnCommand, c.echo);
        EXPECT_EQ(Str(verdict.sender), c.sender);
        EXPECT_EQ(c.event == Event::UserAddress ? Str(verdict.address) : Str(verdict.fromCommand), c.detail);
    }
}

TEST(GameLineFilter, CapturesLoginValuesChecksTopicsAndBlanksPings)
{
    using Kind = TervanGameLineVerdict::Kind;
    struct Case {
        const char* line;
        Kind kind;
        bool keep;
        const char* value;   // nickname, apgar or serial; for a topic its map name
        int invalidStep;
        bool ownChannel;
        const char* relayed; // with FakePing on
    };
    const std::string pingTopic = "TOPIC #Alice x #abc-island_01.map ABCDEFGHIJKLMNOPQ abcdefghijklmnopq";
    const Case cases[] = {
        {"CVERS 11 9472", Kind::ClientVersion, true, "", 0, false, "CVERS 11 9472"},
        {"NICK Alice\t\r", Kind::Nick, true, "Alice", 0, false, "NICK Alice\t\r"},
        {"NICKNAME Bob", Kind::Nick, true, "Bob", 0, false, "NICKNAME Bob"},
        {"apgar xyz 0", Kind::Apgar, true, "xyz", 0, false, "apgar xyz 0"},
        {"SERIAL 1234567890\r", Kind::Serial, true, "1234567890\r", 0, false, "SERIAL 1234567890\r"},
        {"NIC Carl", Kind::Other, true, "", 0, false, "NIC Carl"},
        {"STARTG u :Alice", Kind::GameStart, true, "", 0, false, "STARTG u :Alice"},
        // The last 17 characters of a good topic are its ping figures.
        {"TOPIC #alice x #abc-island_01.map", Kind::Topic, true, "island_01", 0, true, "TOPIC #alice x #0000000000000000"},
        {"TOPIC #Bob x #abc-island_01.map", Kind::Topic, true, "island_01", 0, false, "TOPIC #Bob x #0000000000000000"},
        {"TOPIC #Alice x #abc$island_two.map", Kind::Topic, true, "isla", 0, true, "TOPIC #Alice x #a0000000000000000"},
        {"TOPIC #Alice x", Kind::Topic, false, "", 1, false, ""},
        {"TOPIC #Alice x #ab", Kind::Topic, false, "", 2, false, ""},
        {pingTopic.c_str(), Kind::Topic, true, "island_01", 0, true,
         "TOPIC #Alice x #abc-island_01.map 0000000000000000 0000000000000000"},
        {"GAMEOPT #Alice :ABCDEFGHIJKLMNOPQ", Kind::Other, true, "", 0, false, "GAMEOPT #Alice :ABCDEFGHIJKLMNOPQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TervanGameLineContext context;
        context.nick = TervanSpan("Alice", 5);
        context.fakePing = true;
        const std::string text = c.line;
        const TervanSpan line(text.data(), static_cast<unsigned>(text.size()));
        const TervanGameLineVerdict verdict = FilterGameServerLine(line, context);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.keep, c.keep);
        EXPECT_EQ(Str(c.kind == Kind::Topic ? verdict.mapName : verdict.value), c.value);
        EXPECT_EQ(verdict.invalidTopicStep, c.invalidStep);
        EXPECT_EQ(verdict.ownChannel, c.ownChannel);
        if (verdict.keep) {
            std::string relayed;
            AppendRelayedGameLine(line, verdict, relayed);
            EXPECT_EQ(relayed, c.relayed);
        }
    }
    const std::string versions = "cvers -7x +2147483648";
    const TervanGameLineVerdict verdict =
        FilterGameServerLine(TervanSpan(versions.data(), static_cast<unsigned>(versions.size())), {});
    EXPECT_EQ(verdict.clientVersion[0], -7) << "read as strtoll reads it";
    EXPECT_EQ(verdict.clientVersion[1], 2147483647) << "limited to the range of int";
}

TEST(IgnoreList, MatchesWholeNamesInAnyLetterCase)
{
    aStringArray names;
    for (const char* name : {"Troll", "spam.bot", "troll", "z"})
        names.Add(aString(name));
    TervanIgnoreList list;
    list.Prepare(names);
    struct Case {
        const char* sender;
        bool ignored;
    };
    for (const Case& c : {Case{"troll", true}, Case{"TROLL", true}, Case{"Spam.Bot", true}, Case{"trol", false},
                          Case{"trolls", false}, Case{"Z", true}, Case{"", false}, Case{"a", false}}) {
        SCOPED_TRACE(c.sender);
        EXPECT_EQ(list.Contains(TervanSpan(c.sender, static_cast<unsigned>(std::string(c.sender).size()))), c.ignored);
    }
    list.Prepare(aStringArray());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.Contains(TervanSpan("troll", 5)));
}

} // namespace
