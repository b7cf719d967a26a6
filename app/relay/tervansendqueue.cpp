// tervansendqueue.cpp - the send queue of one direction of a connection.
#include "tervansendqueue.h"

// Hands bytes straight to the socket while nothing waits, and keeps what it does not take in
// blocks that later flushes send from the front. m_length counts the bytes of all blocks less the
// m_sent already taken from the first, and decides whether a send may bypass the queue. A failed
// flush empties everything.
TervanSendQueue::TervanSendQueue()
    : m_sent(0)
    , m_length(0)
{
}

bool TervanSendQueue::Send(aSocketTCP* socket, const char* data, unsigned length)
{
    if (length == 0)
        return true;
    // Sending directly while older bytes wait would overtake them, so new bytes are queued behind
    // them first.
    if (!IsEmpty() || !socket) {
        Push(data, length);
        return Flush(socket);
    }
    int taken = socket->SendNow(data, static_cast<int>(length));
    if (taken < 0)
        return false;
    m_stalled = taken == 0;
    Push(data + taken, length - static_cast<unsigned>(taken));
    return true;
}

void TervanSendQueue::Push(const char* data, unsigned length)
{
    while (length > 0) {
        if (m_blocks.empty() || m_blocks.back().size() >= BlockSize) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(BlockSize);
        }
        std::string& last = m_blocks.back();
        // At least 1, as a full last block was followed by a new one above; 20000 bytes into an
        // empty queue make blocks of 16384 and 3616.
        unsigned room = BlockSize - static_cast<unsigned>(last.size());
        unsigned part = length < room ? length : room;
        last.append(data, part);
        data += part;
        length -= part;
        m_length += part;
    }
}

bool TervanSendQueue::Flush(aSocketTCP* socket)
{
    if (IsEmpty())
        return true;
    if (!socket) {
        Clear();
        return false;
    }
    while (!m_blocks.empty()) {
        const std::string& first = m_blocks.front();
        const unsigned waiting = static_cast<unsigned>(first.size()) - m_sent;
        int taken = socket->SendNow(first.data() + m_sent, static_cast<int>(waiting));
        if (taken < 0) {
            Clear();
            return false;
        }
        m_stalled = taken == 0;
        m_sent += static_cast<unsigned>(taken);
        m_length -= static_cast<unsigned>(taken);
        if (static_cast<unsigned>(taken) < waiting)
            return true; // the socket is full; the rest waits for it to drain
        m_blocks.pop_front();
        // The offset belonged to the removed block; the next one starts unsent.
        m_sent = 0;
    }
    return true;
}

void TervanSendQueue::Clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_sent = 0;
    m_length = 0;
    m_stalled = false;
}
