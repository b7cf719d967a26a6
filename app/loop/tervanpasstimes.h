// tervanpasstimes.h - how long the loop's passes take: a histogram and the longest of the last minute.
#pragma once

#include <cstdint>

// Kept by the loop's thread, read by it too (the status snapshot is taken there). A pass is the work
// between two waits: requests, due timers and one slice of the ready objects; the wait itself is not
// counted.
class TervanPassTimes {
public:
    // Upper bounds of the histogram's buckets, in seconds (a last bucket takes the longer passes).
    static constexpr int BucketCount = 14;
    static constexpr double BucketBounds[BucketCount] = {0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                         0.01,    0.025,  0.05,    0.1,   0.25,   0.5,   1.0};
    static constexpr int SecondsKept = 60;

    // One pass of the given length that ended at nowMilliseconds (monotonic).
    void Add(long long microseconds, long long nowMilliseconds);

    // Passes no longer than each bound (cumulative, as Prometheus counts them), all passes, their sum.
    std::uint64_t CountUpTo(int bucket) const;
    std::uint64_t Count() const { return m_count; }
    double SumSeconds() const { return static_cast<double>(m_sumMicroseconds) / 1e6; }
    // The longest pass that ended within the last minute, in seconds; 0 without one.
    double LongestOfLastMinute(long long nowMilliseconds) const;

private:
    std::uint64_t m_buckets[BucketCount + 1] = {};
    std::uint64_t m_count = 0;
    std::uint64_t m_sumMicroseconds = 0;
    // The longest pass of each of the last SecondsKept seconds, by second number modulo SecondsKept.
    long long m_longestOfSecond[SecondsKept] = {};
    long long m_secondOfSlot[SecondsKept] = {};
};

// The loop's own record of its passes.
TervanPassTimes& GetFramePassTimes();
