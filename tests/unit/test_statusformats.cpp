// test_statusformats.cpp - the metrics text, the JSON and the page made from one snapshot, and the responses.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tervanstatusformats.h"
#include "tervanstatusserver.h"

namespace {

// A snapshot with fixed values that the tests look for in the rendered text. The second connection
// leaves most fields at their defaults, so the renderers also meet a record that is hardly filled
// in.
TervanStatusSnapshot SampleSnapshot()
{
    TervanStatusSnapshot snapshot;
    snapshot.version = "1.2.3";
    // This is 1 h, 2 min and 3.5 s: the metrics text gives it as 3723.500 and the page as 1h 02m
    // 03s.
    snapshot.uptimeSeconds = 3723.5;
    snapshot.relayedLines[TervanMetrics::ToChatServer] = 7;
    snapshot.relayedBytes[TervanMetrics::ToChatServer] = 5000000000ull; // past 32 bits
    snapshot.droppedLines[TervanMetrics::DropIgnoredUser] = 2;
    snapshot.fakeStartg[TervanMetrics::FakeStartgTimeout] = 1;
    TervanConnectionRecord plain;
    plain.nick = "Alice";
    plain.listeningPort = 4000;
    plain.gameServerAddress = "127.0.0.1:50000";
    plain.linkState = "up";
    plain.gameStarted = true;
    plain.mapName = "harbor";
    TervanConnectionRecord odd;
    // Twelve bytes: markup, quotes, a backslash and an ampersand, then a control byte and 0xE9,
    // which is not valid UTF-8 by itself. Each output format has to escape them in its own way.
    odd.nick = std::string("<b>\"Bo\\b\"&\x01\xe9", 12);
    odd.linkState = "waiting_to_reconnect";
    snapshot.connections = {plain, odd};
    return snapshot;
}

// A line end at the close of the text adds no extra line, but an empty line in the middle is kept
// and would fail the sample pattern below.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(StatusMetricsText, EverySampleBelongsToAFamilyWithHelpAndTypeAndCountersEndInTotal)
{
    const std::string text = RenderMetricsText(SampleSnapshot());
    // A sample is a name in small letters and underscores, at most one label whose value needs no
    // escaping, and a plain decimal number without sign or exponent.
    const std::regex sample(R"(^([a-z_]+)(\{[a-z_]+="[^"\\\n]*"\})? ([0-9]+(\.[0-9]+)?)$)");
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    for (const std::string& line : SplitLines(text)) {
        std::smatch match;
        if (line.rfind("# HELP ", 0) == 0) {
            // The prefix is seven characters long, so the family name runs from position 7 to the
            // next space.
            helped.insert(line.substr(7, line.find(' ', 7) - 7));
        } else if (line.rfind("# TYPE ", 0) == 0) {
            std::string rest = line.substr(7);
            types[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
        } else {
            ASSERT_TRUE(std::regex_match(line, match, sample)) << line;
            std::string name = match[1];
            // A histogram's samples are its name with _bucket, _sum or _count.
            for (const std::string suffix : {"_bucket", "_sum", "_count"}) {
                // For example, tervan_frame_pass_seconds_bucket without its ending gives
                // tervan_frame_pass_seconds. The ending is taken off only when the full name has
                // no TYPE line and the shorter one is a histogram, so a family whose own name ends
                // in _count keeps it.
                const std::string family = name.size() > suffix.size() ? name.substr(0, name.size() - suffix.size()) : "";
                if (!types.count(name) && types.count(family) && types[family] == "histogram" &&
                    name.compare(family.size(), suffix.size(), suffix) == 0)
                    name = family;
            }
            // The map is filled as the lines are read, so a TYPE line that came after its samples
            // would fail here.
            ASSERT_TRUE(types.count(name)) << name << " has no TYPE line before it";
            EXPECT_TRUE(helped.count(name)) << name << " has no HELP line";
            bool isTotal = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
            // Checked in both directions: a counter without _total fails, and so does any other
            // type that has it.
            EXPECT_EQ(types[name] == "counter", isTotal) << name;
            EXPECT_EQ(name.rfind("tervan_", 0), 0u) << name;
        }
    }
    EXPECT_NE(text.find("tervan_build_info{version=\"1.2.3\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tervan_relayed_bytes_total{direction=\"to_chat_server\"} 5000000000\n"), std::string::npos);
    EXPECT_NE(text.find("tervan_dropped_lines_total{reason=\"ignored_user\"} 2\n"), std::string::npos);
    // One of the two connections waits and the other is up, while the count of connected game
    // servers below includes both.
    EXPECT_NE(text.find("tervan_chat_links{state=\"waiting_to_reconnect\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tervan_game_servers_connected 2\n"), std::string::npos);
    EXPECT_NE(text.find("tervan_uptime_seconds 3723.500\n"), std::string::npos);
    // The text searched for stops before the number, because the sample snapshot sets no value for
    // the frame passes.
    EXPECT_NE(text.find("tervan_frame_pass_seconds_bucket{le=\"+Inf\"} "), std::string::npos);
    EXPECT_NE(text.find("tervan_frame_pass_seconds_count "), std::string::npos);
}

TEST(StatusJson, PeerBytesAreEscapedAndEveryFieldIsThere)
{
    const std::string json = RenderStatusJson(SampleSnapshot());
    // The angle brackets need no escape in JSON. The byte 0xE9 becomes the character with that
    // code, so the output stays valid whatever bytes a peer sends.
    EXPECT_NE(json.find(R"("nick":"<b>\"Bo\\b\"&\u0001\u00e9",)"), std::string::npos) << json;
    // Fields that end in a colon here are checked for presence alone, the others with their value.
    for (const char* field : {"\"listening_port\":4000", "\"game_server_address\":\"127.0.0.1:50000\"",
                              "\"link_state\":\"up\"", "\"seconds_in_state\":", "\"game_started\":true",
                              "\"map\":\"harbor\"", "\"lines_to_chat_server\":", "\"lines_to_game_server\":",
                              "\"replay_lines_queued\":0", "\"version\":\"1.2.3\"", "\"games_started\":"})
        EXPECT_NE(json.find(field), std::string::npos) << field;
}

TEST(StatusPage, PeerBytesCannotBecomeMarkupAndThePageNeedsNothingElse)
{
    const std::string page = RenderStatusPage(SampleSnapshot());
    // The page replaces the control byte with U+FFFD, whereas the JSON keeps it as an escape.
    EXPECT_NE(page.find("&lt;b&gt;&quot;Bo\\b&quot;&amp;&#xfffd;&#xe9;"), std::string::npos);
    EXPECT_EQ(page.find("<b>\"Bo"), std::string::npos);
    // Without src or href the page names no script, picture or style sheet that a browser would
    // have to fetch.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_NE(page.find("http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    EXPECT_NE(page.find("<td class=\"nick\">Alice</td>"), std::string::npos);
    EXPECT_NE(page.find("1h 02m 03s"), std::string::npos) << "the uptime";

    TervanStatusSnapshot empty;
    EXPECT_NE(RenderStatusPage(empty).find("No game servers connected."), std::string::npos);
}

TEST(StatusResponses, KnownPathsAnswerWithTheirTypeAndLengthOthersAre404)
{
    // Paths must match exactly: a trailing slash or index.html is enough for a 404.
    const TervanStatusSnapshot snapshot = SampleSnapshot();
    struct Case {
        const char* path;
        const char* status;
        const char* contentType;
    } cases[] = {
        {"/metrics", "HTTP/1.1 200 OK", MetricsContentType},
        {"/status", "HTTP/1.1 200 OK", JsonContentType},
        {"/", "HTTP/1.1 200 OK", PageContentType},
        {"/index.html", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8"},
        {"/metrics/", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const std::string response = TervanStatusServer::BuildResponse(c.path, &snapshot);
        // A search limited to position 0 tests whether the answer begins with the status line.
        EXPECT_EQ(response.rfind(c.status, 0), 0u) << c.path;
        EXPECT_NE(response.find(std::string("\r\nContent-Type: ") + c.contentType + "\r\n"), std::string::npos);
        // The body starts after the four characters of the blank line, and the rest of the answer
        // must be as long as the header says.
        std::size_t bodyStart = response.find("\r\n\r\n") + 4;
        EXPECT_NE(response.find("\r\nContent-Length: " + std::to_string(response.size() - bodyStart) + "\r\n"),
                  std::string::npos)
            << c.path;
    }
    // Without a snapshot even a known path cannot be answered, which is reported as 503 rather
    // than as an empty 200.
    EXPECT_EQ(TervanStatusServer::BuildResponse("/metrics", nullptr).rfind("HTTP/1.1 503", 0), 0u);
}

} // namespace
