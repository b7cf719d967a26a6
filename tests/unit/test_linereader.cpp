// Tests of the line reader: reassembly across reads, zero bytes, over-long lines, held partial lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tervanlinereader.h"

namespace {

// Everything NextLine hands out after one fed part; "!" stands for a reported drop.
std::vector<std::string> Take(TervanLineReader& reader)
{
    std::vector<std::string> lines;
    const char* line = nullptr;
    unsigned length = 0;
    for (;;) {
        TervanLineReader::Next next = reader.NextLine(line, length);
        if (next == TervanLineReader::Next::End)
            return lines;
        lines.push_back(next == TervanLineReader::Next::TooLong ? std::string("!") : std::string(line, length));
    }
}

// Feeds the text in reads that end at the cuts (a part longer than one read takes several).
std::vector<std::string> FeedInParts(TervanLineReader& reader, const std::string& text, std::vector<size_t> cuts)
{
    std::vector<std::string> lines;
    cuts.push_back(text.size());
    size_t start = 0;
    for (size_t cut : cuts) {
        cut = std::min(cut, text.size());
        while (start < cut) {
            size_t part = std::min<size_t>(cut - start, TervanLineReader::MaxBatchBytes);
            reader.Feed(text.data() + start, static_cast<unsigned>(part));
            for (const std::string& line : Take(reader))
                lines.push_back(line.size() > 100 ? "long line" : line);
            start += part;
        }
    }
    return lines;
}

struct SplitCase {
    const char* title;
    std::string text;
    std::vector<size_t> cuts;
    std::vector<std::string> lines;
    std::string held;
};

TEST(LineReader, LinesComeOutWholeAndInOrderWhereverTheReadsCut)
{
    const std::string longLine(TervanLineReader::PartialLineLimit + 1, 'x');
    const SplitCase cases[] = {
        {"one read", "a\nbb\n", {}, {"a", "bb"}, ""},
        {"cut inside a line", "NICK alice\nJOIN #g\n", {3, 14}, {"NICK alice", "JOIN #g"}, ""},
        {"cut right after a line feed", "a\nb\n", {2}, {"a", "b"}, ""},
        {"empty lines are skipped", "\n\na\n\n", {1}, {"a"}, ""},
        {"text after the last feed is held", "a\nbc", {}, {"a"}, "bc"},
        {"zero bytes vanish, text around them stays", std::string("a\0b\nc\0\n", 7), {2}, {"ab", "c"}, ""},
        {"an over-long line is dropped once, the next one kept", longLine + "\nok\n", {5000, 60000}, {"!", "ok"}, ""},
        {"an over-long line without its feed yet is dropped up to it", longLine + "tail\nok\n",
         {TervanLineReader::PartialLineLimit + 2}, {"!", "ok"}, ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.title);
        TervanLineReader reader;
        EXPECT_EQ(FeedInParts(reader, c.text, c.cuts), c.lines);
        std::string held;
        EXPECT_EQ(reader.TakeHeldLine(held), !c.held.empty());
        EXPECT_EQ(held, c.held);
    }
}

TEST(LineReader, RandomReadSizesNeverBreakOrReorderLines)
{
    std::mt19937 random(7);
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        std::string line = "line " + std::to_string(i) + " " + std::string(random() % 300, 'a' + i % 26);
        expected.push_back(line);
        text += line + "\n";
    }
    TervanLineReader reader;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t part = std::min<size_t>(1 + random() % TervanLineReader::MaxBatchBytes, text.size() - at);
        reader.Feed(text.data() + at, static_cast<unsigned>(part));
        for (const std::string& line : Take(reader))
            lines.push_back(line);
        at += part;
    }
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(reader.HasHeldText());
}

TEST(LineReader, HeldTextIsHandedOutOnlyAfterItsWaitAndNewDataRestartsTheWait)
{
    TervanLineReader reader;
    reader.Feed("PART", 4);
    EXPECT_TRUE(Take(reader).empty());
    EXPECT_FLOAT_EQ(reader.GetSecondsUntilHeldTextIsDue(), TervanLineReader::PartialLineWait);

    EXPECT_FALSE(reader.AgeHeldText(0.06f));
    reader.Feed("IAL", 3); // more of the line: the wait starts again
    EXPECT_TRUE(Take(reader).empty());
    EXPECT_FALSE(reader.AgeHeldText(0.06f));
    EXPECT_TRUE(reader.AgeHeldText(0.06f));

    std::string line;
    ASSERT_TRUE(reader.TakeHeldLine(line));
    EXPECT_EQ(line, "PARTIAL");
    EXPECT_FALSE(reader.HasHeldText());
    EXPECT_LT(reader.GetSecondsUntilHeldTextIsDue(), 0.0f);
}

TEST(LineReader, ClearForgetsHeldTextAndALineBeingDropped)
{
    TervanLineReader reader;
    const std::string longText(TervanLineReader::PartialLineLimit + 10, 'y');
    FeedInParts(reader, longText, {TervanLineReader::MaxBatchBytes, 2 * TervanLineReader::MaxBatchBytes,
                                   3 * TervanLineReader::MaxBatchBytes, 4 * TervanLineReader::MaxBatchBytes});
    reader.Clear();
    reader.Feed("fresh\n", 6);
    EXPECT_EQ(Take(reader), std::vector<std::string>{"fresh"}) << "a new link starts without the old line's rest";
}

} // namespace
