// tervangameserverlines.cpp - the filter for lines from the game server: login capture, topic check, game start.
#include "atoken.h"
#include "tervanconnection.h"
#include "tervantextspan.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervansettings.h"
#include "tervanglobals.h"

namespace {

// True when the line starts with the command word, in any letter case.
bool StartsWithCommand(const aString& line, const char* word)
{
    aString command(word);
    return line.Left(command.GetLength()) == command;
}

// The character at position as a signed 8-bit code; 0 past the end.
int SignedCodeAt(const aString& text, unsigned position)
{
    if (position >= text.GetLength())
        return 0;
    return static_cast<signed char>(text.GetBuffer()[position]);
}

// The commands whose lines the filter looks into; every other line passes unchanged.
const char* const FilteredCommands[] = {"CVERS", "NICK", "APGAR", "SERIAL", "TOPIC", "STARTG"};

const int LengthCharacterBase = 32; // a field length n is written as the character n + 32
const char* const PingZeros = "0000000000000000";

} // namespace

bool TervanConnection::GameServerLineNeedsFilter(const char* text, unsigned length)
{
    for (const char* command : FilteredCommands) {
        if (StartsWithIgnoringCase(text, length, command))
            return true;
    }
    return false;
}

bool TervanConnection::HandleGameServerLine(aString& line)
{
    aToken words(line);
    if (StartsWithCommand(line, "CVERS")) {
        m_clientVersion[0] = words.GetToken(2, ' ').ToInt();
        m_clientVersion[1] = words.GetToken(3, ' ').ToInt();
    } else if (StartsWithCommand(line, "NICK")) {
        m_nick = words.GetToken(2, ' ').GetText().Trim(aString("\r\n\t "), 2);
    } else if (StartsWithCommand(line, "APGAR")) {
        m_apgar = words.GetToken(2, ' ').GetText();
    } else if (StartsWithCommand(line, "SERIAL")) {
        m_serial = words.GetToken(2, ' ').GetText();
    } else if (StartsWithCommand(line, "TOPIC")) {
        return HandleTopic(line);
    } else if (StartsWithCommand(line, "STARTG")) {
        HandleGameStart();
    }
    return true;
}

// The topic (from word 4 on) holds length-prefixed fields; the second one is the map's file name.
// A topic whose length characters are broken is dropped; with FakePing on, its ping figures are blanked.
bool TervanConnection::HandleTopic(aString& line)
{
    aToken words(line);
    int firstLength = SignedCodeAt(words.GetToken(4, ' ').GetText(), 0) - LengthCharacterBase;
    if (firstLength < 0) {
        LogMessage("Error: [1] Invalid TOPIC detected from %s -> %s\n", Text(m_nick), Text(line));
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropInvalidTopic]);
        return false;
    }

    aString topic = words.GetTokens(4, words.GetTokenCount(' '), ' ').GetText();
    unsigned secondLengthAt = static_cast<unsigned>(firstLength) + 1;
    int secondLength = SignedCodeAt(topic, secondLengthAt) - LengthCharacterBase;
    if (secondLengthAt >= topic.GetLength() || secondLength < 0) {
        LogMessage("Error: [2] Invalid TOPIC detected from %s -> %s\n", Text(m_nick), Text(line));
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropInvalidTopic]);
        return false;
    }

    aString mapName = topic.Mid(secondLengthAt + 1);
    if (mapName.GetLength() > static_cast<unsigned>(secondLength))
        mapName.SetLength(static_cast<unsigned>(secondLength));
    int extension = mapName.Find(aString("."), true);
    if (extension >= 0)
        mapName.SetLength(static_cast<unsigned>(extension));
    m_mapName = mapName;

    if (g_settings->FakePing) {
        // The 17 ping characters end the line, or stand before a 14-character tail that starts with "|".
        aString tail = line.Right(15);
        aString ping = !tail.IsEmpty() && tail.GetBuffer()[0] == '|' ? line.Right(31).Left(17) : line.Right(17);
        line = line.Replace(ping, aString(PingZeros), false);
    }
    if (words.GetToken(2, ' ').GetText() == aString("#") + m_nick) // its own channel, not another it is in
        m_lastTopic = line;
    return true;
}

// The first STARTG of a connection starts the game, later ones change the map. The chat server is
// expected to answer; without a link the answer is made up at once, otherwise after a wait.
void TervanConnection::HandleGameStart()
{
    if (m_gameStarted) {
        LogMessage("[%s] Map change: %s", Text(m_nick), Text(m_mapName));
        CountMetric(g_metrics.mapChanges);
    } else {
        LogMessage("[%s] Game started: %s", Text(m_nick), Text(m_mapName));
        m_gameStarted = true;
        CountMetric(g_metrics.gamesStarted);
    }

    if (m_chatServerSocket) {
        m_startgWait = true;
        m_startgWaitCountdown = StartgWaitTime;
    } else {
        LogMessage("WOL is not connected or logged on. Sending fake STARTG...");
        SendFakeStartg();
        CountMetric(g_metrics.fakeStartg[TervanMetrics::FakeStartgNoChatLink]);
    }
}
