// tervangamelinefilter.h - what to do with one line from a game server: the login values, the topic, the game start.
#pragma once

#include <string>

#include "tervantextspan.h"

// What the filter needs to know of the connection the line came in on.
struct TervanGameLineContext {
    TervanSpan nick;       // the nickname so far (the topic of its own channel is kept for a re-join)
    bool fakePing = false; // the topic's ping figures are blanked
};

// The filter's decision; spans point into the line.
struct TervanGameLineVerdict {
    enum class Kind { Other, ClientVersion, Nick, Apgar, Serial, Topic, GameStart };
    Kind kind = Kind::Other;
    bool keep = true;
    int clientVersion[2] = {0, 0};
    TervanSpan value;          // the nickname, apgar or serial
    int invalidTopicStep = 0;  // 1 or 2: which length field of the topic is broken (the line is dropped)
    TervanSpan mapName;        // the map's file name without its extension
    bool ownChannel = false;   // the topic is for the game server's own channel
    TervanSpan ping;           // with FakePing: the ping figures, blanked wherever they stand in the line
};

// Looks at the line once, in place, without copying it.
TervanGameLineVerdict FilterGameServerLine(TervanSpan line, const TervanGameLineContext& context);

// Appends the line as it is relayed (with the ping figures blanked where the verdict says so),
// without a line feed.
void AppendRelayedGameLine(TervanSpan line, const TervanGameLineVerdict& verdict, std::string& output);
