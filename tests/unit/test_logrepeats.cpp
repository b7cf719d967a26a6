// Tests of the limit on identical log lines: which copies are written, and the counts reported after.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tervanlogrepeats.h"

namespace {

struct Logged {
    std::string text;
    long long second;
};

struct RepeatCase {
    const char* title;
    std::vector<Logged> lines;
    unsigned written;
    std::map<std::string, unsigned> heldBack; // what the last second left counted
};

std::vector<Logged> Copies(const std::string& text, long long second, unsigned count)
{
    return std::vector<Logged>(count, Logged{text, second});
}

std::vector<Logged> Joined(std::vector<std::vector<Logged>> parts)
{
    std::vector<Logged> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Logged> Alternating(const std::string& a, const std::string& b, long long second, unsigned each)
{
    std::vector<Logged> lines;
    for (unsigned i = 0; i < each; ++i) {
        lines.push_back({a, second});
        lines.push_back({b, second});
    }
    return lines;
}

std::map<std::string, unsigned> TakeAll(TervanLogRepeats& repeats)
{
    std::map<std::string, unsigned> counts;
    repeats.TakeHeldBack([&](const aString& text, unsigned count) { counts[text.GetBuffer()] = count; });
    return counts;
}

TEST(LogRepeats, TenCopiesASecondAreWrittenAndTheRestCounted)
{
    const RepeatCase cases[] = {
        {"a flood in one second", Copies("STARTG", 100, 25), 10, {{"STARTG", 15}}},
        {"exactly ten copies", Copies("STARTG", 100, 10), 10, {}},
        {"a handful a second for several seconds",
         Joined({Copies("tick", 100, 4), Copies("tick", 101, 4), Copies("tick", 102, 4), Copies("tick", 103, 4)}), 16, {}},
        {"two lines in turn are limited each on its own", Alternating("one", "two", 100, 15), 20, {{"one", 5}, {"two", 5}}},
        {"copies differing in one character are different lines", Joined({Copies("a1", 100, 8), Copies("a2", 100, 8)}), 16,
         {}},
        {"a new second starts at ten again", Joined({Copies("x", 100, 10), Copies("x", 101, 12)}), 20, {{"x", 2}}},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.title);
        TervanLogRepeats repeats;
        unsigned written = 0;
        for (const Logged& line : c.lines) {
            // As the event log does: the counts of a finished second come out before the next line.
            if (repeats.HasFinishedCounts(line.second))
                TakeAll(repeats);
            written += repeats.Admit(line.text.data(), static_cast<unsigned>(line.text.size()), line.second) ? 1 : 0;
        }
        EXPECT_EQ(written, c.written);
        long long last = c.lines.back().second;
        EXPECT_FALSE(repeats.HasFinishedCounts(last)) << "nothing is reported while its second lasts";
        EXPECT_EQ(repeats.HasFinishedCounts(last + 1), !c.heldBack.empty());
        EXPECT_EQ(TakeAll(repeats), c.heldBack);
        EXPECT_FALSE(repeats.HasFinishedCounts(last + 1)) << "each count is reported once";
    }
}

TEST(LogRepeats, LinesBeyondTheTrackedOnesAreAlwaysWritten)
{
    TervanLogRepeats repeats;
    unsigned written = 0;
    const unsigned distinct = TervanLogRepeats::TrackedLines + 4;
    for (unsigned copy = 0; copy < 12; ++copy) {
        for (unsigned i = 0; i < distinct; ++i) {
            std::string text = "line " + std::to_string(i);
            written += repeats.Admit(text.data(), static_cast<unsigned>(text.size()), 7) ? 1 : 0;
        }
    }
    EXPECT_EQ(written, TervanLogRepeats::TrackedLines * 10 + 4 * 12);
    EXPECT_EQ(TakeAll(repeats).size(), TervanLogRepeats::TrackedLines);
}

} // namespace
