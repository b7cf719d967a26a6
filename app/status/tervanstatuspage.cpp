// tervanstatuspage.cpp - the snapshot as a small self-contained HTML page for a person.
#include <cinttypes>
#include <cstdio>

#include "tervanstatusformats.h"

// Builds a complete HTML document from one status snapshot and returns it as a single string, with
// its style inside and nothing to load from elsewhere. RenderStatusPage joins the head, the totals
// and the table, and these are put together from small helpers that each format one value.
// Snapshot strings go through Html before they are joined in; Total and Cell insert what they are
// given unchanged, so escaping is their callers' duty. The functions share no changing state and
// only read the snapshot.
const char* const PageContentType = "text/html; charset=utf-8";

namespace {

// The state- classes must match the link state strings, which RenderRow puts into the class
// attribute. A state without a rule here keeps the page's normal text colour.
const char* const PageStyle =
    "body{font-family:sans-serif;margin:0.8em;color:#222;background:#fafafa}"
    "h1{font-size:1.3em;margin:0 0 0.5em}"
    ".totals{display:flex;flex-wrap:wrap;gap:0.5em;margin-bottom:1em}"
    ".total{background:#fff;border:1px solid #ccc;border-radius:4px;padding:0.3em 0.6em}"
    ".total b{display:block;font-size:1.2em}"
    ".scroll{overflow-x:auto}"
    "table{border-collapse:collapse;background:#fff;min-width:100%}"
    "th,td{border:1px solid #ccc;padding:0.3em 0.5em;text-align:left;white-space:nowrap}"
    "th{background:#eee}"
    ".state-up{color:#060}.state-connecting{color:#a60}.state-waiting_to_reconnect{color:#b00}"
    ".none{color:#777}";

// Peer text is bytes: markup characters and bytes outside ASCII become character references
// (bytes above 127 as the Latin-1 character of that code).
std::string Html(const std::string& text)
{
    std::string out;
    // The type must be unsigned: as negative values, bytes above 127 would pass the c < 0x20 test
    // and lose their code.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control bytes, tab and line feed included, become U+FFFD because HTML does not allow
            // references to most of them. Byte 0x07 gives "&#xfffd;", byte 0xe9 gives "&#xe9;".
            if (c < 0x20 || c >= 0x7f) {
                char reference[12];
                std::snprintf(reference, sizeof(reference), "&#x%x;", static_cast<unsigned>(c < 0x20 ? 0xfffd : c));
                out += reference;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string Number(std::uint64_t value)
{
    // Room enough for the largest value, which has 20 digits.
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRIu64, value);
    return text;
}

// "3h 04m 05s" style durations.
// A short span, such as a pass of the loop: "0.42 ms".
std::string Milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f ms", seconds * 1000.0);
    return text;
}

// Fractions are cut, not rounded, and hours never turn into days: 59.9 gives "59s", 125 gives "2m
// 05s", 11045 gives "3h 04m 05s" and 90000 gives "25h 00m 00s". A negative span counts as zero.
std::string Duration(double seconds)
{
    long long whole = seconds < 0 ? 0 : static_cast<long long>(seconds);
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof(text), "%lldh %02lldm %02llds", whole / 3600, whole / 60 % 60, whole % 60);
    else if (whole >= 60)
        std::snprintf(text, sizeof(text), "%lldm %02llds", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof(text), "%llds", whole);
    return text;
}

std::string Total(const char* name, const std::string& value)
{
    return "<div class=\"total\"><b>" + value + "</b>" + name + "</div>";
}

std::string RenderTotals(const TervanStatusSnapshot& s)
{
    std::uint64_t dropped = 0;
    for (std::uint64_t count : s.droppedLines)
        dropped += count;
    return "<div class=\"totals\" id=\"totals\">" + Total("game servers", Number(s.connections.size())) +
           Total("links up", Number(s.CountLinks("up"))) +
           Total("connecting", Number(s.CountLinks("connecting"))) +
           Total("waiting to reconnect", Number(s.CountLinks("waiting_to_reconnect"))) +
           Total("games started", Number(s.gamesStarted)) +
           Total("lines to chat server", Number(s.relayedLines[TervanMetrics::ToChatServer])) +
           Total("lines to game servers", Number(s.relayedLines[TervanMetrics::ToGameServer])) +
           Total("lines dropped", Number(dropped)) + Total("reconnects", Number(s.reconnectAttempts)) +
           Total("uptime", Duration(s.uptimeSeconds)) +
           Total("longest pass (last minute)", Milliseconds(s.longestPassOfLastMinute)) + "</div>";
}

// The content must already be escaped HTML. Without a class name the attribute is left out.
std::string Cell(const std::string& html, const char* className = nullptr)
{
    return className ? "<td class=\"" + std::string(className) + "\">" + html + "</td>" : "<td>" + html + "</td>";
}

// The cause of a lost link in words.
std::string LinkEndText(const std::string& cause)
{
    if (cause == "closed")
        return "closed by chat server";
    if (cause == "error")
        return "socket error";
    if (cause == "silent")
        return "chat server silent";
    if (cause == "connect_failed")
        return "connect failed";
    // A cause without wording here is shown as it came, so the caller still has to escape the
    // result.
    return cause;
}

// The fourteen cells must stay in the order of the headings in RenderTable; a column is added or
// moved in both places.
std::string RenderRow(const TervanConnectionRecord& r)
{
    // The state is escaped for the attribute as well as for the text: Html also replaces quotes,
    // so the value cannot end the attribute early.
    std::string state = "<span class=\"state-" + Html(r.linkState) + "\">" + Html(r.linkState) + "</span>";
    std::string game = r.gameStarted ? "started" : "no";
    // The ellipsis for a cut name is added after Html, which would otherwise turn its ampersand
    // into visible text. A negative secondsLinkUp has to be caught before Duration, which would
    // show it as "0s" instead of "-".
    return "<tr>" + Cell(Html(r.nick) + (r.nickCut ? "&hellip;" : ""), "nick") + Cell(Number(r.listeningPort)) + Cell(Html(r.gameServerAddress)) +
           Cell(state, "link-state") + Cell(Duration(r.secondsInState)) +
           Cell(r.secondsLinkUp < 0 ? "-" : Duration(r.secondsLinkUp), "link-up") + Cell(Number(r.reconnects)) +
           Cell(r.lastLinkEnd.empty() ? "-" : Html(LinkEndText(r.lastLinkEnd)), "last-link-end") +
           Cell(r.chatServer.empty() ? "-" : Html(r.chatServer) + " <small>(" + Html(r.chatServerSource) + ")</small>",
                "chat-server") +
           Cell(game) + Cell(Html(r.mapName) + (r.mapNameCut ? "&hellip;" : "")) +
           Cell(Number(r.linesToChatServer)) + Cell(Number(r.linesToGameServer)) +
           Cell(Number(r.replayLinesQueued)) + "</tr>";
}

std::string RenderTable(const TervanStatusSnapshot& s)
{
    if (s.connections.empty())
        return "<p class=\"none\" id=\"no-connections\">No game servers connected.</p>";
    std::string rows;
    for (const TervanConnectionRecord& record : s.connections)
        rows += RenderRow(record);
    // The surrounding block scrolls sideways by itself, so the wide, unwrapped rows do not widen
    // the whole page.
    return "<div class=\"scroll\"><table id=\"connections\"><thead><tr><th>Nick</th><th>Port</th>"
           "<th>Game server</th><th>Link</th><th>For</th><th>Link up for</th><th>Reconnects</th>"
           "<th>Last link end</th><th>Chat server</th><th>Game</th><th>Map</th><th>Lines to chat</th>"
           "<th>Lines to game server</th><th>Replay queued</th></tr></thead><tbody>" +
           rows + "</tbody></table></div>";
}

} // namespace

// The refresh element makes the browser load the page again every PageRefreshSeconds, which keeps
// the figures current without a script.
std::string RenderStatusPage(const TervanStatusSnapshot& snapshot)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta http-equiv=\"refresh\" content=\"" +
           std::to_string(PageRefreshSeconds) + "\"><title>Tervan status</title><style>" + PageStyle +
           "</style></head><body><h1>Tervan " + Html(snapshot.version) + "</h1>" + RenderTotals(snapshot) +
           RenderTable(snapshot) + "</body></html>\n";
}
