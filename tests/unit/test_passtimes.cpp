// test_passtimes.cpp - the loop's pass lengths: which bucket a pass counts in, and the longest of the
// last minute as the minute moves on.
#include <gtest/gtest.h>

#include "tervanpasstimes.h"

namespace {

TEST(PassTimes, EachPassCountsInTheFirstBucketThatHoldsItAndInEveryLaterOne)
{
    TervanPassTimes times;
    const struct {
        long long microseconds;
        int firstBucket; // BucketCount: longer than every bound
    } passes[] = {{0, 0}, {50, 0}, {51, 1}, {1000, 4}, {4999, 6}, {999999, 13}, {1000000, 13}, {1000001, 14}};
    for (const auto& pass : passes)
        times.Add(pass.microseconds, 0);
    for (int bucket = 0; bucket < TervanPassTimes::BucketCount; ++bucket) {
        std::uint64_t expected = 0;
        for (const auto& pass : passes)
            expected += pass.firstBucket <= bucket ? 1 : 0;
        EXPECT_EQ(times.CountUpTo(bucket), expected) << "bucket " << bucket;
    }
    EXPECT_EQ(times.Count(), 8u);
    EXPECT_DOUBLE_EQ(times.SumSeconds(), 3006100.0 / 1e6);
}

TEST(PassTimes, TheLongestPassOfTheLastMinuteForgetsOlderPasses)
{
    TervanPassTimes times;
    EXPECT_EQ(times.LongestOfLastMinute(0), 0.0);
    times.Add(9000, 1500);   // second 1
    times.Add(300, 30000);   // second 30
    EXPECT_DOUBLE_EQ(times.LongestOfLastMinute(60900), 0.009) << "second 1 is within the minute at second 60";
    times.Add(20, 61400); // second 61: second 1 is more than a minute ago
    EXPECT_DOUBLE_EQ(times.LongestOfLastMinute(61400), 0.0003);
    times.Add(700, 120500);  // second 120 uses the slot of second 60 and of second 0
    EXPECT_DOUBLE_EQ(times.LongestOfLastMinute(120500), 0.0007);
}

} // namespace
