// tervanlogrepeats.h - the limit on identical log lines: ten copies a second are written, the rest counted.
#pragma once

#include "astring.h"

// Tracks the lines of one second of the clock. The first WrittenPerSecond copies of a line within
// that second are written; later copies in that second are only counted, and once the second is
// over each count is reported as one line. Lines that differ are independent of each other.
class TervanLogRepeats {
public:
    static constexpr unsigned WrittenPerSecond = 10;
    // Distinct lines tracked per second; lines beyond them are always written.
    static constexpr unsigned TrackedLines = 32;

    // Whether a line logged in the given second is written (false: it is counted instead).
    bool Admit(const char* text, unsigned length, long long second);
    // True when counts are held for a second before the given one: TakeHeldBack then gives them.
    bool HasFinishedCounts(long long second) const { return m_heldBackTotal > 0 && second != m_second; }
    // Hands the held-back counts (at most TrackedLines entries) to `report` and forgets the second.
    template <typename Report>
    void TakeHeldBack(Report report)
    {
        for (unsigned i = 0; i < m_used; ++i) {
            if (m_lines[i].heldBack > 0)
                report(m_lines[i].text, m_lines[i].heldBack);
        }
        Forget(m_second);
    }

private:
    struct Line {
        aString text;
        unsigned long long hash = 0;
        unsigned written = 0;
        unsigned heldBack = 0;
    };

    // Starts a new second with no lines.
    void Forget(long long second);
    Line* Find(const char* text, unsigned length, unsigned long long hash);

    Line m_lines[TrackedLines];
    unsigned m_used = 0;
    unsigned m_heldBackTotal = 0;
    long long m_second = -1;
};
