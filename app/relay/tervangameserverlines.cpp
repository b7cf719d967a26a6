// tervangameserverlines.cpp - what a connection does with the game-server filter's verdict: login values, topic, game start.
#include <cstring>

#include "tervanconnection.h"
#include "tervanlog.h"
#include "tervanmetrics.h"
#include "tervansettings.h"

// Only a changed value is stored, so lines that repeat a value allocate nothing.
void TervanConnection::SetLoginValue(aString& field, TervanSpan value)
{
    if (field.GetLength() == value.length && (value.length == 0 || std::memcmp(Text(field), value.text, value.length) == 0))
        return;
    field = value.length ? aString(value.text, value.length) : aString();
    NoteSavedValueChange();
}

// The duplicate check goes by the name a link logged in with (held when the first link opens): a
// later NICK line changes the name the game server gives, not the one it holds, so that it can
// neither take another game server's name nor let go of its own.
void TervanConnection::SetNick(TervanSpan nick)
{
    SetLoginValue(m_login.nick, nick);
}

bool TervanConnection::ApplyGameServerVerdict(TervanSpan line, const TervanGameLineVerdict& verdict)
{
    using Kind = TervanGameLineVerdict::Kind;
    switch (verdict.kind) {
    case Kind::ClientVersion:
        m_login.clientVersion[0] = verdict.clientVersion[0];
        m_login.clientVersion[1] = verdict.clientVersion[1];
        NoteSavedValueChange();
        return true;
    case Kind::Nick:
        SetNick(verdict.value);
        return true;
    case Kind::Apgar:
        SetLoginValue(m_login.apgar, verdict.value);
        return true;
    case Kind::Serial:
        SetLoginValue(m_login.serial, verdict.value);
        return true;
    case Kind::Topic:
        return ApplyTopic(line, verdict);
    case Kind::GameStart:
        HandleGameStart();
        return true;
    case Kind::Other:
        return true;
    }
    return true;
}

// A topic whose length characters are broken is dropped; a good one names the map.
bool TervanConnection::ApplyTopic(TervanSpan line, const TervanGameLineVerdict& verdict)
{
    if (verdict.invalidTopicStep != 0) {
        LogFrom(m_log, "Error: [%d] Invalid TOPIC detected from %s -> %.*s\n", verdict.invalidTopicStep, Text(m_login.nick),
                   static_cast<int>(line.length), line.text);
        CountMetric(g_metrics.droppedLines[TervanMetrics::DropInvalidTopic]);
        return false;
    }
    SetLoginValue(m_mapName, verdict.mapName);
    return true;
}

// The first STARTG of a connection starts the game, later ones change the map. The chat server is
// expected to answer; without a link the answer is made up at once, otherwise after a wait.
void TervanConnection::HandleGameStart()
{
    if (m_gameStarted) {
        LogFrom(m_log, "[%s] Map change: %s", Text(m_login.nick), Text(m_mapName));
        CountMetric(g_metrics.mapChanges);
    } else {
        LogFrom(m_log, "[%s] Game started: %s", Text(m_login.nick), Text(m_mapName));
        m_gameStarted = true;
        NoteSavedValueChange();
        CountMetric(g_metrics.gamesStarted);
    }

    if (m_link.HasSocket()) {
        m_startgWait = true;
        m_startgWaitCountdown = StartgWaitTime;
    } else {
        LogFrom(m_log, "WOL is not connected or logged on. Sending fake STARTG...");
        SendFakeStartg();
        CountMetric(g_metrics.fakeStartg[TervanMetrics::FakeStartgNoChatLink]);
    }
}

bool TervanConnection::HandleGameServerLine(aString& line)
{
    std::string output;
    FilterLine(Text(line), line.GetLength(), Direction::ToChatServer, output);
    SendAnswers(); // outside a pass, a line's answers and counts go out with it
    PublishCounts();
    if (output.empty())
        return false;
    line = aString(output.data(), static_cast<unsigned>(output.size() - 1)); // without its line feed
    return true;
}
