// tervanchatserverlines.cpp - the filter for lines from the chat server: ignore list, dropped commands, events.
#include "atoken.h"
#include "tervanconnection.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervansettings.h"

namespace {

// Commands of the game server's own that the chat server echoes back; they are logged.
const char* const EchoCommands[] = {"GAMEOPT", "JOIN", "JOINGAME", "KICK", "PAGE", "PART", "QUIT"};

const char* const InvalidPasswordLine = ": 372 u :- Error: invalid password";
// Sent to the game server, without a line feed, when the chat server refuses the password.
const char* const PasswordRejection = "ERROR :closing link:(Password needed for that nickname.)";

} // namespace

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
    if (m_gameStarted && line.Contains(aString(":closing link:"), false)) {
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
