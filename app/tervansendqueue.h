// tervansendqueue.h - bytes waiting for a socket that cannot take them all at once.
#pragma once

#include "asocket.h"
#include "astring.h"

// Keeps what a peer has not taken yet and hands it on, in order, as the peer drains its socket, so
// that a slow reader neither loses nor splits lines and never stalls the frame loop.
class TervanSendQueue {
public:
    // Above this many waiting bytes the queue counts as full: the connection stops reading the
    // other side until the peer has caught up, so memory stays bounded.
    static constexpr unsigned HighWater = 256 * 1024;

    TervanSendQueue();

    // Appends text behind everything already waiting.
    void Push(const aString& text);
    // Sends what the socket takes now without waiting. False when the send failed: the waiting
    // bytes are then dropped, as the link is gone; the next read of the socket tells why.
    bool Flush(aSocketTCP* socket);
    void Clear();

    unsigned GetLength() const { return m_pending.GetLength() - m_sent; }
    bool IsEmpty() const { return GetLength() == 0; }
    bool IsFull() const { return GetLength() >= HighWater; }

private:
    // Sent bytes at the front are cut off only now and then, not at every partial send.
    void Compact();

    aString m_pending;
    unsigned m_sent; // bytes at the front of m_pending that the socket has taken
};
