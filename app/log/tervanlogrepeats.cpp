// tervanlogrepeats.cpp - counts the lines of each message and source within the current second.
#include "tervanlogrepeats.h"

#include <cstring>

namespace {

// Copies a line into a sample of `size` bytes, cut and marked when it is longer; returns its length.
unsigned CopySample(char* sample, unsigned size, const char* text, size_t length)
{
    static const char cutMark[] = "...";
    size_t kept = length <= size ? length : size - (sizeof(cutMark) - 1);
    std::memcpy(sample, text, kept);
    if (kept < length) {
        std::memcpy(sample + kept, cutMark, sizeof(cutMark) - 1);
        kept = size;
    }
    return static_cast<unsigned>(kept);
}

} // namespace

TervanLogRepeats::TervanLogRepeats()
{
    Forget(-1);
}

void TervanLogRepeats::Forget(long long second)
{
    for (unsigned slot = 0; slot < SlotCount; ++slot)
        m_slots[slot] = EmptySlot;
    m_used = 0;
    m_samplesUsed = 0;
    m_othersWritten = 0;
    m_othersHeldBack = 0;
    m_heldBackTotal = 0;
    m_second = second;
}

TervanLogRepeats::Entry* TervanLogRepeats::FindOrAdd(unsigned long long message, unsigned long long source)
{
    unsigned long long mixed = (message ^ (source * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    unsigned slot = static_cast<unsigned>(mixed >> 32) % SlotCount;
    for (;; slot = (slot + 1) % SlotCount) {
        if (m_slots[slot] == EmptySlot)
            break;
        Entry& entry = m_entries[m_slots[slot]];
        if (entry.message == message && entry.source == source)
            return &entry;
    }
    if (m_used == TrackedMessages)
        return nullptr;
    m_slots[slot] = static_cast<unsigned short>(m_used);
    Entry& entry = m_entries[m_used++];
    entry.message = message;
    entry.source = source;
    entry.written = 0;
    entry.heldBack = 0;
    entry.sample = NoSample;
    return &entry;
}

// The first line held back stands for all of them in the report.
void TervanLogRepeats::KeepSample(Entry& entry, const char* text, size_t length)
{
    if (m_samplesUsed == SampleCount)
        return;
    entry.sample = m_samplesUsed++;
    Sample& sample = m_samples[entry.sample];
    sample.length = CopySample(sample.text, SampleSize, text, length);
}

bool TervanLogRepeats::AdmitOther()
{
    if (m_othersWritten < WrittenPerSecond) {
        ++m_othersWritten;
        return true;
    }
    ++m_othersHeldBack;
    ++m_heldBackTotal;
    return false;
}

bool TervanLogRepeats::Admit(unsigned long long message, unsigned long long source, const char* text, size_t length,
                             long long second)
{
    if (second != m_second) {
        if (m_heldBackTotal > 0)
            return true; // the counts of the past second are still to be reported: nothing is counted now
        Forget(second);
    }
    Entry* entry = FindOrAdd(message, source);
    if (!entry)
        return AdmitOther();
    if (entry->written < WrittenPerSecond) {
        ++entry->written;
        return true;
    }
    if (entry->heldBack == 0)
        KeepSample(*entry, text, length);
    ++entry->heldBack;
    ++m_heldBackTotal;
    return false;
}

void TervanLogPeerLimit::StartSecond(long long second)
{
    m_second = second;
    m_lines = 0;
    m_bytes = 0;
    m_events = 0;
}

bool TervanLogPeerLimit::Admit(Kind kind, const char* text, size_t length, long long second)
{
    if (second != m_second) {
        if (m_heldBack > 0)
            return true; // the count of the past second is still to be reported: nothing is counted now
        StartSecond(second);
    }
    const size_t cost = length + LineOverhead;
    bool written = false;
    if (kind == Kind::Event) {
        written = m_events < EventsPerSecond;
        m_events += written ? 1 : 0;
    } else {
        written = m_lines == 0 || (m_lines < LinesPerSecond && m_bytes + cost <= BytesPerSecond);
        if (written) {
            ++m_lines;
            m_bytes += static_cast<unsigned>(cost < BytesPerSecond ? cost : BytesPerSecond);
        }
    }
    if (written)
        return true;
    if (m_heldBack++ == 0)
        m_sampleLength = CopySample(m_sample, SampleSize, text, length); // the first stands for all
    return false;
}
