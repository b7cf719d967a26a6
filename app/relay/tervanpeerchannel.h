// tervanpeerchannel.h - one peer of a connection as the relay uses it: its socket's readiness, its lines, its queue.
#pragma once

#include "asocket.h"
#include "tervanlinereader.h"
#include "tervansendqueue.h"
#include "tervansocketwatch.h"

class TervanBase;
struct TervanChannelState;

// The socket is owned elsewhere (the connection owns the game server's, a connect worker the chat
// server's); the channel watches it, reads its lines and keeps what it has not taken yet.
class TervanPeerChannel {
public:
    explicit TervanPeerChannel(TervanBase* owner);

    // Starts using the socket with an empty queue and reader; watched for reading unless told
    // otherwise (a socket still being connected by a worker is not watched yet).
    void Attach(aSocketTCP* socket, bool watch = true);
    // Starts watching the attached socket (no delay is set then too).
    void StartWatching();
    // Stops watching; what waited for the peer and the rest of a line from it are dropped.
    void Detach();
    aSocketTCP* GetSocket() const { return m_socket; }
    bool IsAttached() const { return m_socket != nullptr; }

    // True once after the wait reported the socket readable (always without a running wait).
    bool TakeReadable() { return m_watch.TakeReadable(); }
    TervanLineReader::ReadResult Read(int& error) { return m_reader.ReadFrom(*m_socket, error); }
    TervanLineReader& Reader() { return m_reader; }
    const TervanLineReader& Reader() const { return m_reader; }

    // Sends now what the socket takes, queues the rest behind what waits.
    void Send(const char* data, unsigned length) { m_queue.Send(m_socket, data, length); }
    void Flush();
    const TervanSendQueue& Queue() const { return m_queue; }
    bool IsFull(unsigned extra = 0) const { return m_queue.IsFull(extra); }
    bool HasWaitingBytes() const { return !m_queue.IsEmpty(); }

    // What the wait listens for: reading when the caller can take lines, writing while bytes wait.
    void UpdateInterest(bool wantRead);

private:
    aSocketTCP* m_socket = nullptr;
    TervanSocketWatch m_watch;
    TervanLineReader m_reader;
    TervanSendQueue m_queue;

public:
    // Hand-over to a new program image: the reader and the queue; imported after Attach.
    void ExportState(TervanChannelState& state) const;
    void ImportState(const TervanChannelState& state);
};
