// tervanchatserverlines.cpp - the filter for lines from the chat server: ignore list, dropped commands, events.
#include "atoken.h"
#include "tervanconnection.h"
#include "tervantextspan.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervansettings.h"

namespace {

// Commands of the game server's own that the chat server echoes back; they are logged.
const char* const EchoCommands[] = {"GAMEOPT", "JOIN", "JOINGAME", "KICK", "PAGE", "PART", "QUIT"};

// Commands that the filter acts on besides the echoes: dropped, or events that it notes.
const char* const ActedOnCommands[] = {"NOTICE", "PRIVMSG", "372", "379", "STARTG", "USERIP"};

const char* const ClosingLink = ":closing link:";

const char* const InvalidPasswordLine = ": 372 u :- Error: invalid password";
// Sent to the game server, without a line feed, when the chat server refuses the password.
const char* const PasswordRejection = "ERROR :closing link:(Password needed for that nickname.)";

} // namespace

bool TervanConnection::ChatServerLineNeedsFilter(const char* text, unsigned length) const
{
    unsigned start = 0;
    unsigned size = 0;
    aToken::FindTokens(text, length, 2, 1, ' ', start, size);
    for (const char* echo : EchoCommands) {
        if (EqualsIgnoringCase(text + start, size, echo))
            return true;
    }
    for (const char* command : ActedOnCommands) {
        if (EqualsIgnoringCase(text + start, size, command))
            return true;
    }
    if (m_gameStarted && ContainsIgnoringCase(text, length, ClosingLink))
        return true;

    const aStringArray& ignored = g_settings->IgnoreUsers;
    if (ignored.GetCount() == 0)
        return false;
    // The sender as the filter cuts it: the first "!"-token without its first character.
    aToken::FindTokens(text, length, 1, 1, '!', start, size);
    if (size > 0) {
        ++start;
        --size;
    }
    for (unsigned i = 0; i < ignored.GetCount(); ++i) {
        const aString& name = ignored.Get(i);
        if (name.GetLength() == size && EqualsIgnoringCase(text + start, size, name.GetBuffer() ? name.GetBuffer() : ""))
            return true;
    }
    return false;
}

bool TervanConnection::HandleChatServerLine(aString& line)
{
    aToken words(line);
    aString command = words.GetToken(2, ' ').GetText();
    // The prefix is ":sender!address" for a user, ":server" otherwise.
    aString sender = words.GetToken(1, '!').GetText().Mid(1);

    const aStringArray& ignored = g_settings->IgnoreUsers;
    for (unsigned i = 0; i < ignored.GetCount(); ++i) {
        if (ignored.Get(i) == sender) {
            LogMessage("[%s] Ignored command from %s", Text(m_nick), Text(sender));
            CountMetric(g_metrics.droppedLines[TervanMetrics::DropIgnoredUser]);
            return false;
        }
    }

    for (const char* echo : EchoCommands) {
        if (command == echo && m_nick == sender) {
            aString arguments = words.GetTokens(2, words.GetTokenCount(' ') - 1, ' ').GetText();
            LogMessage("[%s] IN from %s - %s", Text(m_nick), Text(sender), Text(arguments));
            break;
        }
    }

    if (command == "NOTICE" || command == "PRIVMSG") {
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropFiltered]);
        return false;
    }

    // Once a game runs, the chat server's farewell must not end it on the game server.
    if (m_gameStarted && line.Contains(aString(ClosingLink), false)) {
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropFiltered]);
        return false;
    }

    if (command == "372") {
        if (line == InvalidPasswordLine) {
            LogMessage("[%s] WOL reported invalid password. Disconnecting...", Text(m_nick));
            QueueForGameServer(aString(PasswordRejection));
            Kill();
        }
    } else if (command == "379") {
        LogMessage("[%s] Logged on successfully.", Text(m_nick));
    } else if (command == "STARTG") {
        m_startgWait = false; // answered: no made-up STARTG follows
    } else if (command == "USERIP") {
        if (m_gameIP.IsEmpty())
            m_gameIP = words.GetToken(4, ' ').GetText().Trim(aString("\r\n\t "), 2);
    }
    return true;
}
