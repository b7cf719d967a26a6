// tervanconsolequeue.cpp - the ring buffer of console lines and the count of the lines it had to drop.
#include "tervanconsolequeue.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "amemory.h"

// Lines are copied into a fixed ring of bytes and leave it as contiguous runs, so a reader
// alternates Front and Pop until Front gives 0. A start index and a size describe the queued
// bytes, and the write position follows from both. Push and PushDropReport check the free space
// before they call Append, which does not check it. A refused line only raises the drop count,
// which is cleared once its report is queued.
TervanConsoleQueue::TervanConsoleQueue(unsigned capacity, const char* droppedWords)
    : m_buffer(static_cast<char*>(TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, capacity > 0 ? capacity : 1)))
    , m_capacity(capacity > 0 ? capacity : 1)
    , m_droppedWords(droppedWords)
{
    if (!m_buffer)
        throw std::bad_alloc();
}

TervanConsoleQueue::~TervanConsoleQueue()
{
    TrackedFree(__FILE__, __LINE__, "", aAllocFree, m_buffer);
}

unsigned TervanConsoleQueue::FormatDropReport(char (&text)[128]) const
{
    int length = std::snprintf(text, sizeof(text), "%u%s", m_dropped, m_droppedWords);
    if (length >= static_cast<int>(sizeof(text)))
        length = static_cast<int>(sizeof(text)) - 1; // cut: the words are longer than a report line
    return length > 0 ? static_cast<unsigned>(length) : 0;
}

bool TervanConsoleQueue::Push(const char* stamp, const char* text, unsigned length)
{
    unsigned stampLength = static_cast<unsigned>(std::strlen(stamp));
    unsigned needed = stampLength + length + 1;
    char report[128];
    unsigned reportLength = m_dropped > 0 ? FormatDropReport(report) : 0;
    unsigned reportNeeded = m_dropped > 0 ? stampLength + reportLength + 1 : 0;
    // Report and line go in together or not at all, so the count keeps its place before the line.
    // A sum that wrapped around is smaller than length and is refused too.
    if (needed + reportNeeded > FreeSpace() || needed < length) {
        ++m_dropped;
        return false;
    }
    if (m_dropped > 0) {
        Append(stamp, stampLength);
        Append(report, reportLength);
        Append("\n", 1);
        m_dropped = 0;
    }
    Append(stamp, stampLength);
    Append(text, length);
    Append("\n", 1);
    return true;
}

bool TervanConsoleQueue::PushDropReport(const char* stamp)
{
    if (m_dropped == 0)
        return true;
    char report[128];
    unsigned reportLength = FormatDropReport(report);
    unsigned stampLength = static_cast<unsigned>(std::strlen(stamp));
    if (stampLength + reportLength + 1 > FreeSpace())
        return false;
    Append(stamp, stampLength);
    Append(report, reportLength);
    Append("\n", 1);
    m_dropped = 0;
    return true;
}

// The caller must have checked FreeSpace. With capacity 10, start 6 and size 2, five bytes go in
// as two at index 8 and three at index 0.
void TervanConsoleQueue::Append(const char* bytes, unsigned length)
{
    while (length > 0) {
        unsigned end = (m_start + m_size) % m_capacity;
        unsigned piece = end >= m_start ? m_capacity - end : m_start - end;
        if (piece > length)
            piece = length;
        std::memcpy(m_buffer + end, bytes, piece);
        m_size += piece;
        bytes += piece;
        length -= piece;
    }
}

// The bytes stay in place until Pop, as Append fills only free space; the console writer relies on
// this when it writes with its mutex released.
unsigned TervanConsoleQueue::Front(const char*& bytes) const
{
    bytes = m_buffer + m_start;
    unsigned toEnd = m_capacity - m_start;
    return m_size < toEnd ? m_size : toEnd;
}

void TervanConsoleQueue::Pop(unsigned count)
{
    if (count > m_size)
        count = m_size;
    m_size -= count;
    // An emptied ring restarts at index 0, so the next lines lie in one piece.
    m_start = m_size == 0 ? 0 : (m_start + count) % m_capacity;
}
