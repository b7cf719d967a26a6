// tervanstatusjson.cpp - the snapshot as one JSON object.
#include <cinttypes>
#include <cstdio>

#include "tervanstatusformats.h"

// Renders a snapshot as one line of JSON, built from the inside out. Small helpers turn values
// into JSON text, JsonObject joins such texts as the members of one object, and the finished text
// of an object then serves as a value in the one around it, up to the root. Nothing is checked
// afterwards, so validity rests on each value passing through a helper or being a fixed literal
// such as null or true.
const char* const JsonContentType = "application/json";

namespace {

// Text from the peers is bytes, not UTF-8: each byte above 127 is written as the Latin-1 character
// of that code, so the output is always valid JSON.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Number(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRIu64, value);
    return text;
}

std::string Seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

// Microsecond resolution, for spans well under a millisecond.
std::string FineSeconds(double value)
{
    char text[32];
    // A span of 0.000042 seconds keeps its digits here; Seconds would write it as 0.000.
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

// Members of one object, separated by commas.
class JsonObject {
public:
    void Add(const char* name, const std::string& rendered)
    {
        // The name is quoted and escaped here, but rendered goes in as it stands: the caller must
        // pass finished JSON. The comma goes before each member but the first, so the text never
        // ends in one.
        m_text += (m_text.empty() ? "" : ",") + JsonString(name) + ":" + rendered;
    }
    std::string Text() const { return "{" + m_text + "}"; }

private:
    std::string m_text;
};

std::string RenderConnection(const TervanConnectionRecord& record)
{
    JsonObject object;
    object.Add("nick", JsonString(record.nick));
    // Written only when the nick was cut; a reader must take a missing member for false.
    if (record.nickCut)
        object.Add("nick_cut", "true");
    object.Add("listening_port", Number(record.listeningPort));
    object.Add("game_server_address", JsonString(record.gameServerAddress));
    object.Add("link_state", JsonString(record.linkState));
    object.Add("seconds_in_state", Seconds(record.secondsInState));
    object.Add("seconds_link_up", record.secondsLinkUp < 0 ? "null" : Seconds(record.secondsLinkUp));
    object.Add("reconnects", Number(record.reconnects));
    object.Add("last_link_end", record.lastLinkEnd.empty() ? "null" : JsonString(record.lastLinkEnd));
    object.Add("chat_server", record.chatServer.empty() ? "null" : JsonString(record.chatServer));
    object.Add("chat_server_source", record.chatServerSource.empty() ? "null" : JsonString(record.chatServerSource));
    object.Add("game_started", record.gameStarted ? "true" : "false");
    object.Add("map", JsonString(record.mapName));
    if (record.mapNameCut)
        object.Add("map_cut", "true");
    object.Add("lines_to_chat_server", Number(record.linesToChatServer));
    object.Add("lines_to_game_server", Number(record.linesToGameServer));
    object.Add("replay_lines_queued", Number(record.replayLinesQueued));
    return object.Text();
}

std::string RenderTotals(const TervanStatusSnapshot& s)
{
    JsonObject totals;
    totals.Add("game_servers_connected", Number(s.connections.size()));
    // The state names are plain strings, spelt here and in the LinkStates of the metrics text; the
    // compiler does not notice when one of them is changed alone.
    totals.Add("links_connecting", Number(s.CountLinks("connecting")));
    totals.Add("links_up", Number(s.CountLinks("up")));
    totals.Add("links_waiting_to_reconnect", Number(s.CountLinks("waiting_to_reconnect")));
    totals.Add("games_in_progress", Number(s.CountGamesInProgress()));
    totals.Add("games_started", Number(s.gamesStarted));
    totals.Add("lines_to_chat_server", Number(s.relayedLines[TervanMetrics::ToChatServer]));
    totals.Add("lines_to_game_server", Number(s.relayedLines[TervanMetrics::ToGameServer]));
    totals.Add("bytes_to_chat_server", Number(s.relayedBytes[TervanMetrics::ToChatServer]));
    totals.Add("bytes_to_game_server", Number(s.relayedBytes[TervanMetrics::ToGameServer]));
    // One sum over the drop reasons, while the metrics text gives each apart: counts of 4, 0, 1, 0
    // and 2 give 7.
    std::uint64_t dropped = 0;
    for (std::uint64_t count : s.droppedLines)
        dropped += count;
    totals.Add("lines_dropped", Number(dropped));
    totals.Add("reconnect_attempts", Number(s.reconnectAttempts));
    totals.Add("connect_failures", Number(s.chatConnectFailures));
    // The causes are added by index, so a third cause would have to be added here by hand.
    totals.Add("fake_startg", Number(s.fakeStartg[0] + s.fakeStartg[1]));
    totals.Add("watchdog_drops", Number(s.watchdogDrops));
    return totals.Text();
}

} // namespace

std::string RenderStatusJson(const TervanStatusSnapshot& snapshot)
{
    std::string connections;
    // Without connections the text stays empty and the array becomes [].
    for (const TervanConnectionRecord& record : snapshot.connections)
        connections += (connections.empty() ? "" : ",") + RenderConnection(record);
    JsonObject root;
    root.Add("version", JsonString(snapshot.version));
    root.Add("uptime_seconds", Seconds(snapshot.uptimeSeconds));
    root.Add("longest_pass_seconds_last_minute", FineSeconds(snapshot.longestPassOfLastMinute));
    root.Add("totals", RenderTotals(snapshot));
    root.Add("connections", "[" + connections + "]");
    return root.Text() + "\n";
}
