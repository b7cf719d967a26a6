// tervanlogrepeats.h - the limit on repeated log messages: ten a second per message and source, the rest counted.
#pragma once

#include <cstddef>

// Tracks the messages of one second of the clock. A message is told apart by its format and its
// source (the first text it names, such as a nickname or an address), not by its whole text: the
// same refusal for connect after connect from one address is one message, whatever its port. The
// first WrittenPerSecond lines of a message within the second are written; later ones are only
// counted, and once the second is over each count is reported as one line with a sample.
// The table has a fixed size (about 200 KB), so its memory is bounded whatever the peers send; it
// is large enough for a crowd of game servers that all arrive in one second. Once it is full, the
// lines of messages it does not track share one allowance of WrittenPerSecond lines, beyond which
// they are counted together as "others".
class TervanLogRepeats {
public:
    static constexpr unsigned WrittenPerSecond = 10;
    // Distinct messages (format and source) tracked per second.
    static constexpr unsigned TrackedMessages = 4096;
    // Bytes of the first held-back line kept for its report, and how many messages a second keep one
    // (the reports of further ones say that their text was not kept).
    static constexpr unsigned SampleSize = 512;
    static constexpr unsigned SampleCount = 128;

    TervanLogRepeats();

    // Whether a line of this message logged in the given second is written (false: it is counted).
    bool Admit(unsigned long long message, unsigned long long source, const char* text, size_t length, long long second);
    // True when counts are held for a second before the given one: TakeHeldBack then gives them.
    bool HasFinishedCounts(long long second) const { return m_heldBackTotal > 0 && second != m_second; }
    // Hands each held-back count to `report(sample, sampleLength, count)` (a null sample for the
    // count of untracked messages, last) and forgets the second.
    template <typename Report>
    void TakeHeldBack(Report report)
    {
        static const char notKept[] = "(a message whose text was not kept)";
        for (unsigned i = 0; i < m_used; ++i) {
            const Entry& entry = m_entries[i];
            if (entry.heldBack == 0)
                continue;
            if (entry.sample == NoSample)
                report(notKept, sizeof(notKept) - 1, entry.heldBack);
            else
                report(m_samples[entry.sample].text, static_cast<size_t>(m_samples[entry.sample].length), entry.heldBack);
        }
        if (m_othersHeldBack > 0)
            report(nullptr, size_t(0), m_othersHeldBack);
        Forget(m_second);
    }

private:
    struct Entry {
        unsigned long long message;
        unsigned long long source;
        unsigned written;
        unsigned heldBack;
        unsigned sample; // index into m_samples, or NoSample
    };
    struct Sample {
        unsigned length;
        char text[SampleSize];
    };
    // Open addressing over twice as many slots as entries, so that a look-up ends soon.
    static constexpr unsigned SlotCount = 2 * TrackedMessages;
    static constexpr unsigned short EmptySlot = 0xffff;
    static constexpr unsigned NoSample = ~0u;
    static_assert(TrackedMessages < EmptySlot, "entry numbers fit into the slots");

    void KeepSample(Entry& entry, const char* text, size_t length);

    // Starts a new second with no messages.
    void Forget(long long second);
    // The entry of the message, made when there is room; null when the table is full.
    Entry* FindOrAdd(unsigned long long message, unsigned long long source);
    bool AdmitOther();

    Entry m_entries[TrackedMessages];
    unsigned short m_slots[SlotCount];
    Sample m_samples[SampleCount];
    unsigned m_used = 0;
    unsigned m_samplesUsed = 0;
    unsigned m_othersWritten = 0;
    unsigned m_othersHeldBack = 0;
    unsigned m_heldBackTotal = 0;
    long long m_second = -1;
};

// The limit on the lines about one peer (a game server's connection), kept by the peer's owner, so
// that the lines of one peer never meet those of another: whatever one game server makes Tervan
// log, the others' lines are written as before. Within one second of the clock a peer's ordinary
// lines are written while they stay within LinesPerSecond lines and BytesPerSecond bytes (the first
// line of a second always); the lines about its arrival, login, link and departure (events) are
// written whatever the ordinary lines did, up to EventsPerSecond of them. The lines beyond either
// are counted, and once the second is over the count is reported with the first of them.
class TervanLogPeerLimit {
public:
    static constexpr unsigned LinesPerSecond = 10;
    // Bytes of text, each line's time stamp and line end included (LineOverhead).
    static constexpr unsigned BytesPerSecond = 1024;
    static constexpr unsigned LineOverhead = 23;
    static constexpr unsigned EventsPerSecond = 32;
    // Bytes of the first held-back line kept for the report.
    static constexpr unsigned SampleSize = 160;

    enum class Kind { Ordinary, Event };

    // Whether a line of this kind logged in the given second is written (false: it is counted).
    bool Admit(Kind kind, const char* text, size_t length, long long second);
    // True when a count is held for a second before the given one: TakeHeldBack then gives it.
    bool HasFinishedCount(long long second) const { return m_heldBack > 0 && second != m_second; }
    bool HasHeldBack() const { return m_heldBack > 0; }
    // Hands the held-back count to `report(sample, sampleLength, count)` and forgets it.
    template <typename Report>
    void TakeHeldBack(Report report)
    {
        if (m_heldBack > 0)
            report(m_sample, static_cast<size_t>(m_sampleLength), m_heldBack);
        m_heldBack = 0;
        m_sampleLength = 0;
    }

private:
    void StartSecond(long long second);

    long long m_second = -1;
    unsigned m_lines = 0;
    unsigned m_bytes = 0;
    unsigned m_events = 0;
    unsigned m_heldBack = 0;
    unsigned m_sampleLength = 0;
    char m_sample[SampleSize];
};
