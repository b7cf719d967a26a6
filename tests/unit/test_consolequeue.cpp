// Tests of the bounded console queue: lines in order across the ring's end, and the count of dropped lines.
#include <gtest/gtest.h>

#include <string>

#include "tervanconsolequeue.h"

namespace {

// Takes everything queued, in order, as the writer thread would (possibly in two pieces).
std::string Drain(TervanConsoleQueue& queue)
{
    std::string out;
    const char* bytes = nullptr;
    // Front gives one contiguous piece and its length. A line that wraps past the ring's end
    // therefore takes two passes. Pop has to release exactly that length before the next Front, or
    // the same bytes would come round again. A length of 0 means empty and ends the loop.
    while (unsigned length = queue.Front(bytes)) {
        out.append(bytes, length);
        queue.Pop(length);
    }
    return out;
}

bool Push(TervanConsoleQueue& queue, const std::string& text)
{
    return queue.Push("[t] ", text.data(), static_cast<unsigned>(text.size()));
}

TEST(ConsoleQueue, LinesComeOutWholeAndInOrderAcrossTheEndOfTheRing)
{
    TervanConsoleQueue queue(64);
    std::string expected;
    for (int round = 0; round < 20; ++round) {
        // Text lengths vary so that lines end at shifting ring positions. With the prefix and
        // newline, at most 47 bytes wait at once (rounds 12 to 14), so each push fits in 64.
        std::string line = "line " + std::to_string(round) + std::string(round % 7, '.');
        ASSERT_TRUE(Push(queue, line));
        expected += "[t] " + line + "\n";
        if (round % 3 == 2) {
            EXPECT_EQ(Drain(queue), expected);
            expected.clear();
        }
    }
    // Rounds 18 and 19 are still queued here, as the last drain was in round 17.
    EXPECT_EQ(Drain(queue), expected);
    EXPECT_EQ(queue.GetSize(), 0u);
}

TEST(ConsoleQueue, LinesBeyondTheBoundAreCountedAndReportedWhenThereIsRoomAgain)
{
    TervanConsoleQueue queue(200);
    ASSERT_TRUE(Push(queue, std::string(150, 'a')));
    // The first line takes 4 + 150 + 1 = 155 bytes of 200. This one needs 65 and only 45 are left.
    EXPECT_FALSE(Push(queue, std::string(60, 'b'))) << "no room: the console is not taking lines";
    // Its 6 bytes would fit, but the pending drop report needs 78 and has to come out before any
    // later line.
    EXPECT_FALSE(Push(queue, "c"));
    EXPECT_EQ(queue.GetDropped(), 2u);

    EXPECT_EQ(Drain(queue), "[t] " + std::string(150, 'a') + "\n");
    ASSERT_TRUE(Push(queue, "d"));
    EXPECT_EQ(Drain(queue), "[t] 2 log lines were not written here: the console did not take them in time.\n[t] d\n");
    EXPECT_EQ(queue.GetDropped(), 0u);

    // At 305 bytes it cannot fit even in an empty queue, and it counts as one drop.
    EXPECT_FALSE(Push(queue, std::string(300, 'e'))) << "a line longer than the whole queue";
    EXPECT_TRUE(queue.PushDropReport("[u] ")) << "the count comes out even when no other line follows";
    EXPECT_EQ(Drain(queue), "[u] 1 log lines were not written here: the console did not take them in time.\n");
}

} // namespace
