// tervanpasstimes.cpp - the pass-length histogram and the per-second maxima behind "the last minute".
#include "tervanpasstimes.h"

// Sorts the length of each pass into a histogram bucket and also keeps one maximum per second in a
// ring of SecondsKept slots, indexed by second number modulo SecondsKept. Add writes both;
// CountUpTo sums the buckets, while LongestOfLastMinute scans the ring and skips slots whose
// second is too old. Old slots are therefore never swept: a slot is reset when a new second claims
// it.
constexpr double TervanPassTimes::BucketBounds[];

void TervanPassTimes::Add(long long microseconds, long long nowMilliseconds)
{
    if (microseconds < 0)
        microseconds = 0;
    int bucket = 0;
    // A length equal to a bound stays in that bound's bucket: 1000000 microseconds stop at index
    // 13, 1000001 run on to index 14, the extra one.
    while (bucket < BucketCount && static_cast<double>(microseconds) > BucketBounds[bucket] * 1e6)
        ++bucket;
    ++m_buckets[bucket];
    ++m_count;
    m_sumMicroseconds += static_cast<std::uint64_t>(microseconds);

    const long long second = nowMilliseconds / 1000;
    const int slot = static_cast<int>(second % SecondsKept);
    if (m_secondOfSlot[slot] != second + 1) { // +1: a zeroed slot never matches second 0
        m_secondOfSlot[slot] = second + 1;
        m_longestOfSecond[slot] = 0;
    }
    if (microseconds > m_longestOfSecond[slot])
        m_longestOfSecond[slot] = microseconds;
}

std::uint64_t TervanPassTimes::CountUpTo(int bucket) const
{
    std::uint64_t total = 0;
    for (int i = 0; i <= bucket && i <= BucketCount; ++i)
        total += m_buckets[i];
    return total;
}

double TervanPassTimes::LongestOfLastMinute(long long nowMilliseconds) const
{
    const long long second = nowMilliseconds / 1000;
    long long longest = 0;
    for (int slot = 0; slot < SecondsKept; ++slot) {
        const long long slotSecond = m_secondOfSlot[slot] - 1;
        // At second 100 the slots of seconds 41 to 100 count; second 40 is 60 back and is left
        // out.
        if (m_secondOfSlot[slot] != 0 && second - slotSecond < SecondsKept && m_longestOfSecond[slot] > longest)
            longest = m_longestOfSecond[slot];
    }
    return static_cast<double>(longest) / 1e6;
}
