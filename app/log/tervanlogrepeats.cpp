// tervanlogrepeats.cpp - counts the lines of each message and source within the current second.
#include "tervanlogrepeats.h"

#include <cstring>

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
    static const char cutMark[] = "...";
    size_t kept = length <= SampleSize ? length : SampleSize - (sizeof(cutMark) - 1);
    std::memcpy(sample.text, text, kept);
    if (kept < length) {
        std::memcpy(sample.text + kept, cutMark, sizeof(cutMark) - 1);
        kept = SampleSize;
    }
    sample.length = static_cast<unsigned>(kept);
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
