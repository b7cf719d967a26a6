// tervanpassslice.h - how long one pass of the loop may serve objects before it looks at its sockets again.
#pragma once

// A length of time on a clock of microseconds: the monotonic clock, or one a test moves by the work
// it counts, so that where a slice ends does not depend on how loaded the machine is.
class TervanPassSlice {
public:
    using Clock = long long (*)();
    static constexpr long long DefaultMicroseconds = 2000;
    // A slice that never ends: a pass serves all it has.
    static constexpr long long Unlimited = -1;

    TervanPassSlice();

    // The length (Unlimited, or microseconds) and the clock (null: the monotonic clock).
    void Configure(long long microseconds, Clock clock);
    long long GetMicroseconds() const { return m_microseconds; }

    // Starts a slice now; IsSpent tells whether its length has passed since.
    void Start();
    bool IsSpent() const;

private:
    long long m_microseconds;
    Clock m_clock;
    long long m_started;
};
