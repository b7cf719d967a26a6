// tervangamelinefilter.cpp - the filter for lines from a game server: login capture, topic check, game start.
#include "tervangamelinefilter.h"

namespace {

const int LengthCharacterBase = 32; // a field length n is written as the character n + 32
const char* const PingZeros = "0000000000000000";
const unsigned PingLength = 17;
const unsigned PingTailLength = 14; // "|" and what follows the ping figures in some topics

// The character at position as a signed 8-bit code; 0 past the end.
int SignedCodeAt(TervanSpan text, unsigned position)
{
    if (position >= text.length)
        return 0;
    return static_cast<signed char>(text.text[position]);
}

// The last `count` characters; empty when the text is shorter.
TervanSpan RightOf(TervanSpan text, unsigned count)
{
    if (count > text.length)
        return TervanSpan();
    return TervanSpan(text.text + text.length - count, count);
}

// The 17 ping characters end the line, or stand before a 14-character tail that starts with "|".
TervanSpan PingOf(TervanSpan line)
{
    TervanSpan tail = RightOf(line, PingTailLength + 1);
    if (!tail.IsEmpty() && tail.text[0] == '|') {
        TervanSpan withTail = RightOf(line, PingLength + PingTailLength);
        return TervanSpan(withTail.text, withTail.length < PingLength ? withTail.length : PingLength);
    }
    return RightOf(line, PingLength);
}

// The topic (from word 4 on) holds length-prefixed fields; the second one is the map's file name.
void FilterTopic(TervanSpan line, const TervanGameLineContext& context, TervanGameLineVerdict& verdict)
{
    const int firstLength = SignedCodeAt(FindTokenSpan(line, 4), 0) - LengthCharacterBase;
    if (firstLength < 0) {
        verdict.invalidTopicStep = 1;
        verdict.keep = false;
        return;
    }
    const TervanSpan topic = FindTokenSpan(line, 4, -1);
    const unsigned secondLengthAt = static_cast<unsigned>(firstLength) + 1;
    const int secondLength = SignedCodeAt(topic, secondLengthAt) - LengthCharacterBase;
    if (secondLengthAt >= topic.length || secondLength < 0) {
        verdict.invalidTopicStep = 2;
        verdict.keep = false;
        return;
    }

    TervanSpan mapName(topic.text + secondLengthAt + 1, topic.length - secondLengthAt - 1);
    if (mapName.length > static_cast<unsigned>(secondLength))
        mapName.length = static_cast<unsigned>(secondLength);
    for (unsigned i = mapName.length; i-- > 0;) {
        if (mapName.text[i] == '.') {
            mapName.length = i;
            break;
        }
    }
    verdict.mapName = mapName;
    if (context.fakePing)
        verdict.ping = PingOf(line);

    // Its own channel, not another it is in.
    const TervanSpan channel = FindTokenSpan(line, 2);
    verdict.ownChannel = channel.length == context.nick.length + 1 && channel.text[0] == '#' &&
                         SameIgnoringCase(channel.text + 1, context.nick.text, context.nick.length);
}

struct Command {
    TervanWord word;
    TervanGameLineVerdict::Kind kind;
};

// Matched by their first characters, in any letter case, in this order.
const Command Commands[] = {
    {Word("CVERS"), TervanGameLineVerdict::Kind::ClientVersion}, {Word("NICK"), TervanGameLineVerdict::Kind::Nick},
    {Word("APGAR"), TervanGameLineVerdict::Kind::Apgar},         {Word("SERIAL"), TervanGameLineVerdict::Kind::Serial},
    {Word("TOPIC"), TervanGameLineVerdict::Kind::Topic},         {Word("STARTG"), TervanGameLineVerdict::Kind::GameStart},
};

} // namespace

TervanGameLineVerdict FilterGameServerLine(TervanSpan line, const TervanGameLineContext& context)
{
    using Kind = TervanGameLineVerdict::Kind;
    TervanGameLineVerdict verdict;
    for (const Command& command : Commands) {
        if (line.StartsWith(command.word)) {
            verdict.kind = command.kind;
            break;
        }
    }
    switch (verdict.kind) {
    case Kind::ClientVersion:
        verdict.clientVersion[0] = SpanToInt(FindTokenSpan(line, 2));
        verdict.clientVersion[1] = SpanToInt(FindTokenSpan(line, 3));
        break;
    case Kind::Nick:
        verdict.value = TrimSpanEnd(FindTokenSpan(line, 2), "\r\n\t ");
        break;
    case Kind::Apgar:
    case Kind::Serial:
        verdict.value = FindTokenSpan(line, 2);
        break;
    case Kind::Topic:
        FilterTopic(line, context, verdict);
        break;
    case Kind::GameStart:
    case Kind::Other:
        break;
    }
    return verdict;
}

void AppendRelayedGameLine(TervanSpan line, const TervanGameLineVerdict& verdict, std::string& output)
{
    if (verdict.ping.IsEmpty()) {
        output.append(line.text, line.length);
        return;
    }
    // Every place where the ping text stands, left to right without overlap, any letter case.
    const TervanSpan ping = verdict.ping; // points into the line, which is only read
    for (unsigned i = 0; i < line.length;) {
        if (i + ping.length <= line.length && SameIgnoringCase(line.text + i, ping.text, ping.length)) {
            output.append(PingZeros);
            i += ping.length;
        } else {
            output.push_back(line.text[i]);
            ++i;
        }
    }
}
