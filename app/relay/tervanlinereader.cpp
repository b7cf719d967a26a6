// tervanlinereader.cpp - reading, splitting and holding the lines of one socket.
#include "tervanlinereader.h"

#include <cstring>
#include <vector>

#include "tervanzerobytes.h"

namespace {

// Held text, then one read. Shared by every reader: lines are taken before the next read.
std::vector<char>& Batch()
{
    static std::vector<char> batch(TervanLineReader::PartialLineLimit + TervanLineReader::MaxBatchBytes);
    return batch;
}

} // namespace

TervanLineReader::TervanLineReader()
    : m_heldAge(0.0f)
    , m_skipping(false)
    , m_pendingLines(false)
    , m_cursor(nullptr)
    , m_end(nullptr)
{
}

// Puts the held text at the front of the shared batch; the read goes behind it.
char* TervanLineReader::PrepareBatch()
{
    std::vector<char>& batch = Batch();
    if (!m_held.empty())
        std::memcpy(batch.data(), m_held.data(), m_held.size());
    return batch.data() + m_held.size();
}

void TervanLineReader::FinishBatch(unsigned received)
{
    char* start = Batch().data();
    char* fresh = start + m_held.size();
    unsigned kept = RemoveZeroBytes(fresh, received);
    m_cursor = start;
    m_end = fresh + kept;
    m_held.clear();
    m_heldAge = 0.0f;
    m_pendingLines = false;
}

TervanLineReader::ReadResult TervanLineReader::ReadFrom(aSocketTCP& socket, int& error)
{
    error = aSocketErrorNone;
    m_cursor = m_end = nullptr;
    char* target = PrepareBatch();
    int received = socket.ReceiveNow(target, static_cast<int>(MaxBatchBytes));
    if (received == 0)
        return ReadResult::Closed;
    if (received < 0) {
        error = socket.TakeLastError();
        return error == aSocketWouldBlock ? ReadResult::Nothing : ReadResult::Failed;
    }
    FinishBatch(static_cast<unsigned>(received));
    return ReadResult::Data;
}

void TervanLineReader::Feed(const char* data, unsigned length)
{
    if (length > MaxBatchBytes)
        length = MaxBatchBytes; // as a read would: the caller feeds the rest later
    char* target = PrepareBatch();
    std::memcpy(target, data, length);
    FinishBatch(length);
}

TervanLineReader::Next TervanLineReader::NextLine(const char*& line, unsigned& length)
{
    while (m_cursor && m_cursor < m_end) {
        const unsigned left = static_cast<unsigned>(m_end - m_cursor);
        const char* feed = static_cast<const char*>(std::memchr(m_cursor, '\n', left));
        if (!feed)
            return KeepRest();
        const char* start = m_cursor;
        m_cursor = feed + 1;
        if (m_skipping) {
            m_skipping = false; // the end of a line already reported as dropped
            continue;
        }
        length = static_cast<unsigned>(feed - start);
        if (length > PartialLineLimit)
            return Next::TooLong;
        if (length == 0)
            continue;
        line = start;
        return Next::Line;
    }
    return Next::End;
}

// The text after the last line feed waits for the rest of its line; text that outgrows the line
// limit is dropped up to its line feed: relaying it in pieces would hand the peer fragments as lines.
TervanLineReader::Next TervanLineReader::KeepRest()
{
    const unsigned rest = static_cast<unsigned>(m_end - m_cursor);
    const char* start = m_cursor;
    m_cursor = m_end;
    if (m_skipping)
        return Next::End; // more of a line that was reported already
    if (rest > PartialLineLimit) {
        m_skipping = true;
        return Next::TooLong;
    }
    m_held.assign(start, rest);
    return Next::End;
}

void TervanLineReader::HoldUntakenLines()
{
    if (!m_cursor || m_cursor >= m_end)
        return;
    m_held.assign(m_cursor, static_cast<size_t>(m_end - m_cursor));
    m_cursor = m_end = nullptr;
    m_pendingLines = true;
}

void TervanLineReader::TakePendingLines()
{
    if (!m_pendingLines)
        return;
    PrepareBatch();
    FinishBatch(0);
    m_pendingLines = false;
}

bool TervanLineReader::AgeHeldText(float seconds)
{
    if (m_held.empty() || m_pendingLines)
        return false;
    m_heldAge += seconds;
    return m_heldAge > PartialLineWait;
}

bool TervanLineReader::TakeHeldLine(std::string& line)
{
    if (m_held.empty() || m_skipping || m_pendingLines)
        return false;
    line.swap(m_held);
    m_held.clear();
    m_heldAge = 0.0f;
    return true;
}

float TervanLineReader::GetSecondsUntilHeldTextIsDue() const
{
    if (m_held.empty() || m_pendingLines)
        return -1.0f;
    float left = PartialLineWait - m_heldAge;
    return left > 0.0f ? left : 0.0f;
}

void TervanLineReader::Clear()
{
    m_held.clear();
    m_heldAge = 0.0f;
    m_skipping = false;
    m_pendingLines = false;
    m_cursor = m_end = nullptr;
}
