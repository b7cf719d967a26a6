// tervanlogrepeats.cpp - counts the copies of each log line within the current second.
#include "tervanlogrepeats.h"

#include <cstring>

namespace {

// FNV-1a: a cheap first comparison before the texts are compared.
unsigned long long HashText(const char* text, unsigned length)
{
    unsigned long long hash = 1469598103934665603ull;
    for (unsigned i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

void TervanLogRepeats::Forget(long long second)
{
    for (unsigned i = 0; i < m_used; ++i)
        m_lines[i].text = aString();
    m_used = 0;
    m_heldBackTotal = 0;
    m_second = second;
}

TervanLogRepeats::Line* TervanLogRepeats::Find(const char* text, unsigned length, unsigned long long hash)
{
    for (unsigned i = 0; i < m_used; ++i) {
        Line& line = m_lines[i];
        if (line.hash == hash && line.text.GetLength() == length && std::memcmp(line.text.GetBuffer(), text, length) == 0)
            return &line;
    }
    return nullptr;
}

bool TervanLogRepeats::Admit(const char* text, unsigned length, long long second)
{
    if (second != m_second) {
        if (m_heldBackTotal > 0)
            return true; // the counts of the past second are still to be reported: nothing is counted now
        Forget(second);
    }
    unsigned long long hash = HashText(text, length);
    Line* line = Find(text, length, hash);
    if (!line) {
        if (m_used == TrackedLines)
            return true;
        line = &m_lines[m_used++];
        line->text = aString(text, length);
        line->hash = hash;
        line->written = 0;
        line->heldBack = 0;
    }
    if (line->written < WrittenPerSecond) {
        ++line->written;
        return true;
    }
    ++line->heldBack;
    ++m_heldBackTotal;
    return false;
}
