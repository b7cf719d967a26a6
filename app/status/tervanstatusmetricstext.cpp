// tervanstatusmetricstext.cpp - the snapshot as Prometheus text exposition format (version 0.0.4).
#include <cinttypes>
#include <cstdio>

#include "tervanstatusformats.h"

// Renders a snapshot as metrics text: for each family a HELP and a TYPE line, then its samples.
// Four functions write the families by subject, one after the other, into a single MetricsWriter,
// whose text is the answer. Counters held as arrays are paired with the label arrays below by
// index, so the order of the labels must follow the indices that TervanMetrics uses. The gauges
// for links and games are counted from the snapshot while it is rendered.
const char* const MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

namespace {

const char* const DirectionLabels[TervanMetrics::DirectionCount] = {"to_chat_server", "to_game_server"};
// The array is sized by DropReasonCount: one label too many does not compile, but a missing one
// leaves a null pointer at the end, which cannot become the std::string that Sample takes. A new
// reason therefore needs its label here, at the same index.
const char* const DropReasonLabels[TervanMetrics::DropReasonCount] = {"filtered", "invalid_topic", "over_long",
                                                                       "ignored_user", "no_chat_link"};
const char* const FakeStartgLabels[TervanMetrics::FakeStartgCauseCount] = {"timeout", "no_chat_link"};
const char* const DisconnectLabels[TervanMetrics::DisconnectCauseCount] = {"closed", "error"};
// Link states are strings, not indices. WriteChatLinks shows just the states listed here, so a
// connection in another state would be in no sample.
const char* const LinkStates[] = {"connecting", "up", "waiting_to_reconnect"};

// Label values escape backslash, double quote and line feed.
std::string EscapeLabelValue(const std::string& value)
{
    // One pass over the input, so that a backslash added for a quote is not itself escaped again:
    // a"b\c becomes a\"b\\c.
    std::string escaped;
    for (char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// Collects the text in call order and checks nothing: Family must come before the samples of the
// same name, and those must follow it without another family in between, as the format wants them
// grouped.
class MetricsWriter {
public:
    void Family(const char* name, const char* type, const char* help)
    {
        // The help text is not escaped, so it must hold no line feed or backslash.
        m_text += std::string("# HELP ") + name + " " + help + "\n";
        m_text += std::string("# TYPE ") + name + " " + type + "\n";
    }

    void Sample(const char* name, std::uint64_t value, const char* label = nullptr, const std::string& labelValue = "")
    {
        char number[32];
        std::snprintf(number, sizeof(number), "%" PRIu64, value);
        Line(name, number, label, labelValue);
    }

    void Seconds(const char* name, double value)
    {
        char number[32];
        // Rounds to milliseconds: 12.3456 is written as 12.346.
        std::snprintf(number, sizeof(number), "%.3f", value);
        Line(name, number, nullptr, "");
    }

    // One family whose samples differ only in one label.
    template <std::size_t N>
    void Labelled(const char* name, const char* type, const char* help, const char* label,
                  const char* const (&labelValues)[N], const std::uint64_t (&values)[N])
    {
        // Both arrays must have the same N, so a count of labels that differs from the count of
        // values does not compile.
        Family(name, type, help);
        for (std::size_t i = 0; i < N; ++i)
            Sample(name, values[i], label, labelValues[i]);
    }

    // The loop's pass lengths as a Prometheus histogram.
    void PassHistogram(const TervanStatusSnapshot& s)
    {
        // The header bears the bare name; the samples add _bucket, _sum and _count to it, as the
        // format asks for a histogram.
        const char* name = "tervan_frame_pass_seconds";
        Family(name, "histogram",
               "Time the relay thread spent in each pass of its loop (requests, due timers and ready "
               "connections; not the wait between passes).");
        char number[32];
        // Buckets are cumulative in this format and nothing is summed here, so passesUpTo must
        // already count the shorter passes in each entry: with 5 passes up to the first bound and
        // 2 more up to the second, the entries are 5 and 7.
        for (int bucket = 0; bucket < TervanPassTimes::BucketCount; ++bucket) {
            char bound[32];
            // Drops idle zeros: 0.50 is written as 0.5 and 1.0 as 1.
            std::snprintf(bound, sizeof(bound), "%g", TervanPassTimes::BucketBounds[bucket]);
            std::snprintf(number, sizeof(number), "%" PRIu64, s.passesUpTo[bucket]);
            Line("tervan_frame_pass_seconds_bucket", number, "le", bound);
        }
        // The +Inf bucket takes in every pass and must equal the _count sample below; both are
        // written from s.passes.
        std::snprintf(number, sizeof(number), "%" PRIu64, s.passes);
        Line("tervan_frame_pass_seconds_bucket", number, "le", "+Inf");
        std::snprintf(number, sizeof(number), "%.6f", s.passSeconds);
        Line("tervan_frame_pass_seconds_sum", number, nullptr, "");
        std::snprintf(number, sizeof(number), "%" PRIu64, s.passes);
        Line("tervan_frame_pass_seconds_count", number, nullptr, "");
    }

    const std::string& Text() const { return m_text; }

private:
    void Line(const char* name, const char* number, const char* label, const std::string& labelValue)
    {
        m_text += name;
        // With a label the line reads name{direction="to_chat_server"} 12, without one name 12.
        // Only the value is escaped; the label names are fixed words of this code.
        if (label)
            m_text += std::string("{") + label + "=\"" + EscapeLabelValue(labelValue) + "\"}";
        m_text += " ";
        m_text += number;
        m_text += "\n";
    }

    std::string m_text;
};

void WriteProcess(MetricsWriter& out, const TervanStatusSnapshot& s)
{
    out.Family("tervan_build_info", "gauge", "Version of the running program, as a label; the value is always 1.");
    out.Sample("tervan_build_info", 1, "version", s.version);
    out.Family("tervan_uptime_seconds", "gauge", "Seconds since the program started.");
    out.Seconds("tervan_uptime_seconds", s.uptimeSeconds);
    out.PassHistogram(s);
    out.Family("tervan_settings_reloads_total", "counter",
               "Loads of Tervan.cfg after the first, on a change of the file: those used and those refused "
               "(a refusal counted once, when it begins).");
    out.Sample("tervan_settings_reloads_total", s.settingsReloads);
    out.Family("tervan_settings_reload_failures_total", "counter",
               "Reloads that refused Tervan.cfg: unreadable (deleted, no permission, not a plain file, no file "
               "descriptor left), larger than 1 MiB, more than 16384 entries, changing while read, cut short "
               "or without a Tervan section; the settings in use were kept.");
    out.Sample("tervan_settings_reload_failures_total", s.settingsReloadFailures);
    out.Family("tervan_settings_file_refused", "gauge",
               "1 while the current Tervan.cfg is refused (any reason of the reload failures) and older settings "
               "stay in use; 0 once a good file is read.");
    out.Sample("tervan_settings_file_refused", s.settingsFileRefused);
}

void WriteGameServers(MetricsWriter& out, const TervanStatusSnapshot& s)
{
    out.Family("tervan_game_servers_connected", "gauge", "Game servers connected now.");
    out.Sample("tervan_game_servers_connected", s.connections.size());
    out.Family("tervan_game_servers_accepted_total", "counter", "Game-server connections accepted.");
    out.Sample("tervan_game_servers_accepted_total", s.gameServersAccepted);
    out.Family("tervan_game_servers_refused_total", "counter",
               "Game-server connections refused because their address is not on AllowFdsIP.");
    out.Sample("tervan_game_servers_refused_total", s.gameServersRefused);
    out.Family("tervan_games_in_progress", "gauge", "Connected game servers whose game has started.");
    out.Sample("tervan_games_in_progress", s.CountGamesInProgress());
    out.Family("tervan_games_started_total", "counter", "Games started (the first STARTG of a game server).");
    out.Sample("tervan_games_started_total", s.gamesStarted);
    out.Family("tervan_map_changes_total", "counter", "Later STARTG lines of a game server that has started a game.");
    out.Sample("tervan_map_changes_total", s.mapChanges);
    out.Labelled("tervan_fake_startg_total", "counter",
                 "STARTG events made up by Tervan: the chat server did not answer in time, or there was no chat link.",
                 "cause", FakeStartgLabels, s.fakeStartg);
}

void WriteChatLinks(MetricsWriter& out, const TervanStatusSnapshot& s)
{
    out.Family("tervan_chat_links", "gauge", "Links to the chat server by state.");
    // Each state gets its sample even when the count is 0, so that no series vanishes while no
    // link is in that state.
    for (const char* state : LinkStates)
        out.Sample("tervan_chat_links", s.CountLinks(state), "state", state);
    out.Family("tervan_chat_connects_total", "counter", "Connect attempts to the chat server, first links and reconnects.");
    out.Sample("tervan_chat_connects_total", s.chatConnects);
    out.Family("tervan_chat_connect_failures_total", "counter", "Connect attempts to the chat server that failed.");
    out.Sample("tervan_chat_connect_failures_total", s.chatConnectFailures);
    out.Family("tervan_chat_reconnect_attempts_total", "counter", "Reconnects to the chat server after a lost link.");
    out.Sample("tervan_chat_reconnect_attempts_total", s.reconnectAttempts);
    out.Labelled("tervan_chat_disconnects_total", "counter",
                 "Chat links lost: closed by the chat server, or ended by a socket error.", "cause", DisconnectLabels,
                 s.chatDisconnects);
    out.Family("tervan_watchdog_drops_total", "counter", "Chat links closed because the chat server fell silent.");
    out.Sample("tervan_watchdog_drops_total", s.watchdogDrops);
}

void WriteLines(MetricsWriter& out, const TervanStatusSnapshot& s)
{
    out.Labelled("tervan_relayed_lines_total", "counter", "Lines relayed, by direction.", "direction",
                 DirectionLabels, s.relayedLines);
    // Lines and bytes share DirectionLabels, so the two families can be divided label for label,
    // which gives the mean length of a line.
    out.Labelled("tervan_relayed_bytes_total", "counter", "Bytes of relayed lines (with their line feeds), by direction.",
                 "direction", DirectionLabels, s.relayedBytes);
    out.Labelled("tervan_dropped_lines_total", "counter", "Lines not relayed, by reason.", "reason", DropReasonLabels,
                 s.droppedLines);
}

} // namespace

std::string RenderMetricsText(const TervanStatusSnapshot& snapshot)
{
    MetricsWriter out;
    WriteProcess(out, snapshot);
    WriteGameServers(out, snapshot);
    WriteChatLinks(out, snapshot);
    WriteLines(out, snapshot);
    return out.Text();
}
