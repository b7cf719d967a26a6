// tervansendqueue.cpp - the send queue of one direction of a connection.
#include "tervansendqueue.h"

namespace {

// Taken bytes at the front are cut off once they amount to this much.
const unsigned CompactThreshold = 64 * 1024;

} // namespace

TervanSendQueue::TervanSendQueue()
    : m_sent(0)
{
}

void TervanSendQueue::Push(const aString& text)
{
    if (text.IsEmpty())
        return;
    if (IsEmpty())
        Clear(); // start over at the front instead of behind bytes already taken
    m_pending += text;
}

bool TervanSendQueue::Flush(aSocketTCP* socket)
{
    if (IsEmpty())
        return true;
    if (!socket) {
        Clear();
        return false;
    }
    int taken = socket->SendNow(m_pending.GetBuffer() + m_sent, static_cast<int>(GetLength()));
    if (taken < 0) {
        Clear();
        return false;
    }
    m_sent += static_cast<unsigned>(taken);
    if (IsEmpty())
        Clear();
    else if (m_sent >= CompactThreshold)
        Compact();
    return true;
}

void TervanSendQueue::Clear()
{
    m_pending.Clear();
    m_sent = 0;
}

void TervanSendQueue::Compact()
{
    m_pending = m_pending.Mid(m_sent);
    m_sent = 0;
}
