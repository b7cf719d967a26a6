// tervanpeerchannel.cpp - attaching, flushing and watching one peer's socket.
#include "tervanpeerchannel.h"

TervanPeerChannel::TervanPeerChannel(TervanBase* owner)
    : m_watch(owner)
{
}

void TervanPeerChannel::Attach(aSocketTCP* socket, bool watch)
{
    Detach();
    m_socket = socket;
    if (watch)
        StartWatching();
}

void TervanPeerChannel::StartWatching()
{
    // A relay passes lines on as they come: none waits behind an unacknowledged one.
    if (m_socket && !m_socket->SetNoDelay())
        m_socket->TakeLastError();
    m_watch.Attach(m_socket);
}

void TervanPeerChannel::Detach()
{
    m_watch.Detach();
    m_socket = nullptr;
    m_queue.Clear();
    m_reader.Clear();
}

// A failed send drops the queue; the next read of the socket tells what happened to the peer.
void TervanPeerChannel::Flush()
{
    if (m_socket)
        m_queue.Flush(m_socket);
}

void TervanPeerChannel::UpdateInterest(bool wantRead)
{
    if (m_watch.IsAttached())
        m_watch.SetInterest(wantRead, !m_queue.IsEmpty());
}
