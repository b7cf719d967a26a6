// tervanchatlinefilter.h - what to do with one line from the chat server: relay, drop, and what it tells.
#pragma once

#include "tervantextspan.h"

class TervanIgnoreList;

// What the filter needs to know of the connection the line came in on.
struct TervanChatLineContext {
    TervanSpan nick;             // the game server's nickname
    bool gameStarted = false;    // its game runs: the chat server's farewell is kept from it
    const TervanIgnoreList* ignored = nullptr;
};

// The filter's decision. The line is never rewritten; spans point into it.
struct TervanChatLineVerdict {
    enum class Action { Relay, DropIgnoredUser, DropFiltered };
    enum class Event {
        None,
        InvalidPassword,   // the chat server refused the password: the game server is told and let go
        LoggedOn,          // the welcome (379)
        GameStartAnswered, // STARTG: no made-up answer is needed
        UserAddress,       // USERIP: `address` holds the game server's address as the chat server sees it
    };
    Action action = Action::Relay;
    Event event = Event::None;
    bool echoOfOwnCommand = false; // the chat server echoes one of the game server's commands (logged)
    TervanSpan sender;             // ":sender!..." without the colon
    TervanSpan fromCommand;        // the command and everything after it (the echo's log text)
    TervanSpan address;
};

// Looks at the line once, in place, without copying it.
TervanChatLineVerdict FilterChatServerLine(TervanSpan line, const TervanChatLineContext& context);

// Sent to the game server, without a line feed, when the chat server refuses the password.
extern const char* const TervanPasswordRejection;
