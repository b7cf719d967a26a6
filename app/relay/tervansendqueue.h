// tervansendqueue.h - bytes waiting for a socket that cannot take them all at once.
#pragma once

#include <deque>
#include <string>

#include "asocket.h"
#include "astring.h"

struct TervanChannelState;

// Keeps what a peer has not taken yet and hands it on, in order, as the peer drains its socket, so
// that a slow reader neither loses nor splits lines and never stalls the frame loop. Waiting bytes
// are kept in blocks, so adding to a long queue costs what is added, not what waits.
class TervanSendQueue {
public:
    // Above this many waiting bytes the queue counts as full: the connection stops reading the
    // side that feeds it until the peer has caught up, so memory stays bounded.
    static constexpr unsigned HighWater = 256 * 1024;
    static constexpr unsigned BlockSize = 16 * 1024;

    TervanSendQueue();

    // Sends what the socket takes now when nothing waits, and queues the rest behind what waits.
    // False when the send failed: the waiting bytes are then dropped, as the link is gone.
    bool Send(aSocketTCP* socket, const char* data, unsigned length);
    bool Send(aSocketTCP* socket, const aString& text) { return Send(socket, text.GetBuffer(), text.GetLength()); }
    // Appends bytes behind everything already waiting.
    void Push(const char* data, unsigned length);
    void Push(const aString& text) { Push(text.GetBuffer(), text.GetLength()); }
    // Sends what the socket takes now without waiting. False when the send failed: the waiting
    // bytes are then dropped, as the link is gone; the next read of the socket tells why.
    bool Flush(aSocketTCP* socket);
    void Clear();

    unsigned GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    // Full at HighWater, or already at one block when the socket took nothing at the last try: a
    // peer whose system buffer does not drain is not fed further, so what it costs stays bounded
    // (its own system buffer and one block), not HighWater beyond a buffer the system lets grow.
    bool IsFull(unsigned extra = 0) const
    {
        return m_length + extra >= HighWater || (m_stalled && m_length + extra >= BlockSize);
    }

private:
    std::deque<std::string> m_blocks;
    unsigned m_sent;   // bytes at the front of the first block that the socket has taken
    unsigned m_length; // bytes waiting
    bool m_stalled = false; // the last try to send took nothing

public:
    // Hand-over to a new program image: the waiting bytes, in order, and whether the peer stalled.
    void ExportState(TervanChannelState& state) const;
    void ImportState(const TervanChannelState& state);
};
