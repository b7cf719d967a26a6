// tervanchatserverlines.cpp - what a connection does with the chat-server filter's verdict: logs, counts, events.
#include <cstring>

#include "tervanconnection.h"
#include "tervanlog.h"
#include "tervanmetrics.h"

bool TervanConnection::ApplyChatServerVerdict(TervanSpan line, const TervanChatLineVerdict& verdict)
{
    using Action = TervanChatLineVerdict::Action;
    using Event = TervanChatLineVerdict::Event;
    const TervanSpan sender = verdict.sender;
    if (verdict.action == Action::DropIgnoredUser) {
        LogFrom(m_log, "[%s] Ignored command from %.*s", Text(m_login.nick), static_cast<int>(sender.length), sender.text);
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropIgnoredUser]);
        return false;
    }
    if (verdict.echoOfOwnCommand)
        LogFrom(m_log, "[%s] IN from %.*s - %.*s", Text(m_login.nick), static_cast<int>(sender.length), sender.text,
                   static_cast<int>(verdict.fromCommand.length), verdict.fromCommand.text);
    if (verdict.action == Action::DropFiltered) {
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropFiltered]);
        return false;
    }

    switch (verdict.event) {
    case Event::InvalidPassword:
        LogEventFrom(m_log, "[%s] WOL reported invalid password. Disconnecting...", Text(m_login.nick));
        AnswerGameServer(TervanPasswordRejection, static_cast<unsigned>(std::strlen(TervanPasswordRejection)));
        SendAnswers(); // now: a dead connection gets no further pass
        Kill();
        break;
    case Event::LoggedOn:
        LogEventFrom(m_log, "[%s] Logged on successfully.", Text(m_login.nick));
        break;
    case Event::GameStartAnswered:
        m_startgWait = false; // answered: no made-up STARTG follows
        break;
    case Event::UserAddress:
        if (m_gameIP.IsEmpty()) {
            m_gameIP = aString(verdict.address.text, verdict.address.length);
            NoteSavedValueChange();
        }
        break;
    case Event::None:
        break;
    }
    (void)line;
    return true;
}

bool TervanConnection::HandleChatServerLine(aString& line)
{
    std::string output;
    FilterLine(Text(line), line.GetLength(), Direction::ToGameServer, output);
    SendAnswers(); // outside a pass, a line's answers and counts go out with it
    PublishCounts();
    return !output.empty(); // the chat server's lines are never rewritten
}
