// Tests of the limit on repeated log messages: which lines are written, and the counts reported after.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tervanlogrepeats.h"

namespace {

struct Logged {
    unsigned long long message;
    unsigned long long source;
    std::string text;
    long long second;
};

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
        std::string text = "m" + std::to_string(message) + " s" + std::to_string(source);
        if (!same)
            text += " #" + std::to_string(i);
        lines.push_back({message, source, text, second});
    }
    return lines;
}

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
    for (unsigned i = 0; i < count; ++i)
        lines.push_back({first + i, 0, "distinct " + std::to_string(first + i), second});
    return lines;
}

std::map<std::string, unsigned> TakeAll(TervanLogRepeats& repeats)
{
    std::map<std::string, unsigned> counts;
    repeats.TakeHeldBack([&](const char* sample, size_t length, unsigned count) {
        counts[sample ? std::string(sample, length) : std::string()] = count;
    });
    return counts;
}

const unsigned Tracked = TervanLogRepeats::TrackedMessages;

TEST(LogRepeats, TenLinesOfAMessageFromASourceASecondAreWrittenAndTheRestCounted)
{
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
        EXPECT_EQ(repeats.HasFinishedCounts(last + 1), !c.heldBack.empty());
        EXPECT_EQ(TakeAll(repeats), c.heldBack);
        EXPECT_FALSE(repeats.HasFinishedCounts(last + 1)) << "each count is reported once";
    }
}

TEST(LogRepeats, TheSampleOfALongLineIsCutAndMarked)
{
    TervanLogRepeats repeats;
    const std::string text(3 * TervanLogRepeats::SampleSize, 'x');
    for (unsigned i = 0; i <= TervanLogRepeats::WrittenPerSecond; ++i)
        repeats.Admit(1, 1, text.data(), text.size(), 100);
    std::map<std::string, unsigned> counts = TakeAll(repeats);
    ASSERT_EQ(counts.size(), 1u);
    const std::string& sample = counts.begin()->first;
    EXPECT_EQ(sample.size(), TervanLogRepeats::SampleSize);
    EXPECT_EQ(sample.substr(sample.size() - 3), "...");
}

// Each message held back in a second keeps its first line for the report, up to a fixed number of
// them; the reports of the ones beyond still give their counts.
TEST(LogRepeats, MessagesBeyondTheKeptSamplesAreReportedWithoutTheirText)
{
    TervanLogRepeats repeats;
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

} // namespace
