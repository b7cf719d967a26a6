// Tests of the limit on repeated log messages: which lines are written, and the counts reported after.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tervanlogrepeats.h"

namespace {

// Builds sequences of log lines, feeds them to the two limiters and compares how many were
// admitted and what was reported as held back. Each table case runs the same way: helpers build a
// vector of lines in order of time, the test takes the counts of a finished second before it
// admits the next line, and after the last line it asks again as of one second later and collects
// the final report. Time is only the number passed in with a line, so nothing here waits. Each
// case has a limiter of its own, so no count carries over to the next.
struct Logged {
    unsigned long long message;
    unsigned long long source;
    std::string text;
    long long second;
};

// One sequence and its expected outcome. The lines must not be empty, since the test takes the
// final second from the last of them. `written` adds up all seconds, while `heldBack` covers the
// last second only.
struct RepeatCase {
    const char* title;
    std::vector<Logged> lines;
    unsigned written;
    std::map<std::string, unsigned> heldBack; // what the last second left counted, by sample ("" for others)
};

// `count` lines of one message from one source; the text differs from line to line (as a port does)
// unless `same` is set.
std::vector<Logged> Lines(unsigned long long message, unsigned long long source, long long second, unsigned count,
                          bool same = false)
{
    std::vector<Logged> lines;
    for (unsigned i = 0; i < count; ++i) {
        // The text names message and source, so a sample in a report tells which counter it came
        // from. With numbered lines it also tells the position: ten pass, so the first line held
        // back ends in #10.
        std::string text = "m" + std::to_string(message) + " s" + std::to_string(source);
        if (!same)
            text += " #" + std::to_string(i);
        lines.push_back({message, source, text, second});
    }
    return lines;
}

// Keeps the order of the parts, which is the order the limiter sees. A part of a later second has
// to follow those of earlier ones.
std::vector<Logged> Joined(std::vector<std::vector<Logged>> parts)
{
    std::vector<Logged> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One line each of `count` distinct messages, starting with message `first`.
std::vector<Logged> Distinct(unsigned long long first, unsigned count, long long second)
{
    std::vector<Logged> lines;
    // Source 0, as in the Lines(1000, 0, ...) call below: both must name the same message and
    // source for that case to hit an entry already in the table.
    for (unsigned i = 0; i < count; ++i)
        lines.push_back({first + i, 0, "distinct " + std::to_string(first + i), second});
    return lines;
}

// Collects one round of reports by sample text. A report without a sample goes under the empty
// string, and of two reports with the same text the later count replaces the earlier, so the map
// can hold fewer entries than there were reports.
std::map<std::string, unsigned> TakeAll(TervanLogRepeats& repeats)
{
    std::map<std::string, unsigned> counts;
    repeats.TakeHeldBack([&](const char* sample, size_t length, unsigned count) {
        counts[sample ? std::string(sample, length) : std::string()] = count;
    });
    return counts;
}

// This many distinct messages fill the table exactly. With 50 more, 10 pass on the shared
// allowance and 40 are counted together.
const unsigned Tracked = TervanLogRepeats::TrackedMessages;

TEST(LogRepeats, TenLinesOfAMessageFromASourceASecondAreWrittenAndTheRestCounted)
{
    // In the last case message 1000 used one of its ten lines while the table was filled, so nine
    // of its next fifteen pass and six are held back, the first of them #9. The three messages
    // from 5000 on find no free entry and pass on the shared allowance.
    const RepeatCase cases[] = {
        {"a flood of one line", Lines(1, 7, 100, 25, true), 10, {{"m1 s7", 15}}},
        {"a flood whose details differ is one message", Lines(1, 7, 100, 25), 10, {{"m1 s7 #10", 15}}},
        {"exactly ten lines", Lines(1, 7, 100, 10), 10, {}},
        {"a handful a second for several seconds",
         Joined({Lines(1, 7, 100, 4), Lines(1, 7, 101, 4), Lines(1, 7, 102, 4), Lines(1, 7, 103, 4)}), 16, {}},
        {"two sources of one message are limited each on its own", Joined({Lines(1, 7, 100, 15), Lines(1, 8, 100, 15)}),
         20, {{"m1 s7 #10", 5}, {"m1 s8 #10", 5}}},
        {"two messages of one source are limited each on its own", Joined({Lines(1, 7, 100, 12), Lines(2, 7, 100, 12)}),
         20, {{"m1 s7 #10", 2}, {"m2 s7 #10", 2}}},
        {"a new second starts at ten again", Joined({Lines(1, 7, 100, 10), Lines(1, 7, 101, 12)}), 20,
         {{"m1 s7 #10", 2}}},
        // Beyond the table, untracked messages share one allowance and one count.
        {"a full table counts the untracked messages together", Distinct(1000, Tracked + 50, 100), Tracked + 10,
         {{"", 40}}},
        {"tracked messages keep their own limit when the table is full",
         Joined({Distinct(1000, Tracked, 100), Lines(1000, 0, 100, 15), Distinct(5000, 3, 100)}), Tracked + 9 + 3,
         {{"m1000 s0 #9", 6}}},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.title);
        TervanLogRepeats repeats;
        unsigned written = 0;
        for (const Logged& line : c.lines) {
            // As the event log does: the counts of a finished second come out before the next line.
            if (repeats.HasFinishedCounts(line.second))
                TakeAll(repeats);
            written += repeats.Admit(line.message, line.source, line.text.data(), line.text.size(), line.second) ? 1 : 0;
        }
        EXPECT_EQ(written, c.written);
        long long last = c.lines.back().second;
        EXPECT_FALSE(repeats.HasFinishedCounts(last)) << "nothing is reported while its second lasts";
        // A count is final only once its second is over, so the same question is asked for one
        // second later; with nothing held back the answer stays no.
        EXPECT_EQ(repeats.HasFinishedCounts(last + 1), !c.heldBack.empty());
        EXPECT_EQ(TakeAll(repeats), c.heldBack);
        EXPECT_FALSE(repeats.HasFinishedCounts(last + 1)) << "each count is reported once";
    }
}

TEST(LogRepeats, TheSampleOfALongLineIsCutAndMarked)
{
    TervanLogRepeats repeats;
    const std::string text(3 * TervanLogRepeats::SampleSize, 'x');
    // Runs one past the limit, so exactly one line is held back and becomes the sample.
    for (unsigned i = 0; i <= TervanLogRepeats::WrittenPerSecond; ++i)
        repeats.Admit(1, 1, text.data(), text.size(), 100);
    std::map<std::string, unsigned> counts = TakeAll(repeats);
    ASSERT_EQ(counts.size(), 1u);
    const std::string& sample = counts.begin()->first;
    // The mark counts towards the size: the three dots take the last places of the sample instead
    // of being added to it.
    EXPECT_EQ(sample.size(), TervanLogRepeats::SampleSize);
    EXPECT_EQ(sample.substr(sample.size() - 3), "...");
}

// Each message held back in a second keeps its first line for the report, up to a fixed number of
// them; the reports of the ones beyond still give their counts.
TEST(LogRepeats, MessagesBeyondTheKeptSamplesAreReportedWithoutTheirText)
{
    TervanLogRepeats repeats;
    // Two messages get no sample. Both are reported under the same substitute text, so SampleCount
    // + 2 reports leave SampleCount + 1 entries in the map.
    const unsigned messages = TervanLogRepeats::SampleCount + 2;
    for (unsigned m = 0; m < messages; ++m) {
        for (const Logged& line : Lines(m, 0, 100, TervanLogRepeats::WrittenPerSecond + 3))
            repeats.Admit(line.message, line.source, line.text.data(), line.text.size(), line.second);
    }
    std::map<std::string, unsigned> counts = TakeAll(repeats);
    EXPECT_EQ(counts.size(), TervanLogRepeats::SampleCount + 1);
    EXPECT_EQ(counts["m0 s0 #10"], 3u);
    EXPECT_EQ(counts["(a message whose text was not kept)"], 3u) << "the last of the two beyond (same text)";
}

// The limit on the lines about one peer: ordinary lines by count and bytes, events apart from them.
struct PeerLine {
    TervanLogPeerLimit::Kind kind;
    std::string text;
    long long second;
};

std::vector<PeerLine> PeerLines(TervanLogPeerLimit::Kind kind, unsigned count, size_t length, long long second)
{
    std::vector<PeerLine> lines;
    for (unsigned i = 0; i < count; ++i) {
        std::string text = (kind == TervanLogPeerLimit::Kind::Event ? "event #" : "line #") + std::to_string(i) + " ";
        // Pads short texts and never cuts one. The blank after the number ends it, so that a check
        // for "line #1 " does not also accept line #10.
        text.resize(std::max(length, text.size()), 'x');
        lines.push_back({kind, text, second});
    }
    return lines;
}

std::vector<PeerLine> JoinedPeerLines(std::vector<std::vector<PeerLine>> parts)
{
    std::vector<PeerLine> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LogPeerLimit, APeersOrdinaryLinesAreCutByCountAndBytesAndItsEventsAreWrittenApart)
{
    using Kind = TervanLogPeerLimit::Kind;
    // A line costs its length plus the overhead. The case with 200 bytes expects line #4 as the
    // first held back, so four such lines must fit the budget and a fifth must not; a change to
    // either constant has to be followed there.
    const size_t budget = TervanLogPeerLimit::BytesPerSecond;
    const size_t overhead = TervanLogPeerLimit::LineOverhead;
    struct Case {
        const char* title;
        std::vector<PeerLine> lines;
        unsigned written;
        unsigned heldBack;     // what the last second left counted
        std::string firstHeld; // the start of its sample
    };
    // Where both kinds are mixed, 30 ordinary lines give 10 written and 20 held back, and the 3
    // events after them still pass, which makes 13.
    const Case cases[] = {
        {"a flood of short lines", PeerLines(Kind::Ordinary, 5000, 20, 100), 10, 4990, "line #10 "},
        {"lines of 200 bytes: the bytes run out first", PeerLines(Kind::Ordinary, 10, 200, 100),
         static_cast<unsigned>(budget / (200 + overhead)), 10 - static_cast<unsigned>(budget / (200 + overhead)),
         "line #4 "},
        {"a line longer than the bytes of a second is written when it is the first",
         PeerLines(Kind::Ordinary, 2, budget + 100, 100), 1, 1, "line #1 "},
        {"a new second starts afresh",
         JoinedPeerLines({PeerLines(Kind::Ordinary, 10, 20, 100), PeerLines(Kind::Ordinary, 12, 20, 101)}), 20, 2,
         "line #10 "},
        {"events are written after the ordinary lines ran out",
         JoinedPeerLines({PeerLines(Kind::Ordinary, 30, 20, 100), PeerLines(Kind::Event, 3, 20, 100)}), 13, 20,
         "line #10 "},
        {"events have a limit of their own",
         PeerLines(Kind::Event, TervanLogPeerLimit::EventsPerSecond + 5, 20, 100), TervanLogPeerLimit::EventsPerSecond,
         5, "event #" + std::to_string(TervanLogPeerLimit::EventsPerSecond) + " "},
        {"events do not use up the ordinary lines",
         JoinedPeerLines({PeerLines(Kind::Event, 5, 20, 100), PeerLines(Kind::Ordinary, 10, 20, 100)}), 15, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TervanLogPeerLimit limit;
        unsigned written = 0;
        for (const PeerLine& line : c.lines) {
            // Throws away the count of a second that is over, so that only the last second is left
            // for the checks below.
            if (limit.HasFinishedCount(line.second))
                limit.TakeHeldBack([](const char*, size_t, unsigned) {});
            written += limit.Admit(line.kind, line.text.data(), line.text.size(), line.second) ? 1 : 0;
        }
        EXPECT_EQ(written, c.written);
        const long long last = c.lines.back().second;
        EXPECT_FALSE(limit.HasFinishedCount(last)) << "nothing is reported while its second lasts";
        EXPECT_EQ(limit.HasFinishedCount(last + 1), c.heldBack > 0);
        // These starting values are the expected ones when nothing was held back: the callback is
        // then not called, and the empty start of the sample matches the empty `firstHeld`.
        unsigned reports = 0, heldBack = 0;
        std::string sample;
        limit.TakeHeldBack([&](const char* text, size_t length, unsigned count) {
            ++reports;
            heldBack = count;
            sample.assign(text, length);
        });
        EXPECT_EQ(reports, c.heldBack > 0 ? 1u : 0u) << "one report for all the lines held back";
        EXPECT_EQ(heldBack, c.heldBack);
        EXPECT_EQ(sample.substr(0, c.firstHeld.size()), c.firstHeld);
        EXPECT_LE(sample.size(), TervanLogPeerLimit::SampleSize);
        EXPECT_FALSE(limit.HasFinishedCount(last + 1)) << "the count is reported once";
    }
}

} // namespace
