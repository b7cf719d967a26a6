// tervanchatlinefilter.cpp - the filter for lines from the chat server: ignore list, dropped commands, events.
#include "tervanchatlinefilter.h"

#include "tervanignorelist.h"

const char* const TervanPasswordRejection = "ERROR :closing link:(Password needed for that nickname.)";

namespace {

// Commands of the game server's own that the chat server echoes back; they are logged.
const TervanWord EchoCommands[] = {Word("GAMEOPT"), Word("JOIN"), Word("JOINGAME"), Word("KICK"),
                                   Word("PAGE"),    Word("PART"), Word("QUIT")};

const char* const ClosingLink = ":closing link:";
const TervanWord InvalidPasswordLine = Word(": 372 u :- Error: invalid password");

bool IsEchoCommand(TervanSpan command)
{
    for (const TervanWord& echo : EchoCommands) {
        if (command.Is(echo))
            return true;
    }
    return false;
}

// The prefix is ":sender!address" for a user, ":server" otherwise: the sender is the first
// "!"-token without its first character.
TervanSpan SenderOf(TervanSpan line)
{
    TervanSpan sender = FindTokenSpan(line, 1, 1, '!');
    if (sender.length > 0) {
        ++sender.text;
        --sender.length;
    }
    return sender;
}

void NoteEvent(TervanSpan line, TervanSpan command, TervanChatLineVerdict& verdict)
{
    using Event = TervanChatLineVerdict::Event;
    if (command.Is(Word("372"))) {
        if (line.Is(InvalidPasswordLine))
            verdict.event = Event::InvalidPassword;
    } else if (command.Is(Word("379"))) {
        verdict.event = Event::LoggedOn;
    } else if (command.Is(Word("STARTG"))) {
        verdict.event = Event::GameStartAnswered;
    } else if (command.Is(Word("USERIP"))) {
        verdict.event = Event::UserAddress;
        verdict.address = TrimSpanEnd(FindTokenSpan(line, 4), "\r\n\t ");
    }
}

} // namespace

TervanChatLineVerdict FilterChatServerLine(TervanSpan line, const TervanChatLineContext& context)
{
    using Action = TervanChatLineVerdict::Action;
    TervanChatLineVerdict verdict;
    const TervanSpan command = FindTokenSpan(line, 2);
    verdict.sender = SenderOf(line);

    if (context.ignored && !context.ignored->IsEmpty() && context.ignored->Contains(verdict.sender)) {
        verdict.action = Action::DropIgnoredUser;
        return verdict;
    }
    if (IsEchoCommand(command) && context.nick.Is(verdict.sender)) {
        verdict.echoOfOwnCommand = true;
        verdict.fromCommand = FindTokenSpan(line, 2, -1);
    }
    if (command.Is(Word("NOTICE")) || command.Is(Word("PRIVMSG"))) {
        verdict.action = Action::DropFiltered;
        return verdict;
    }
    // Once a game runs, the chat server's farewell must not end it on the game server.
    if (context.gameStarted && ContainsIgnoringCase(line.text, line.length, ClosingLink)) {
        verdict.action = Action::DropFiltered;
        return verdict;
    }
    NoteEvent(line, command, verdict);
    return verdict;
}
