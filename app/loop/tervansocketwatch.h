// tervansocketwatch.h - one socket of a frame-driven object in the frame loop's wait, and what the wait said of it.
#pragma once

#include "asocket.h"

class TervanBase;

// Registers a socket with the loop's wait for its owner and keeps the readiness that the last wait
// reported until the owner takes it. Without a running wait (tests that call Frame themselves)
// every socket counts as ready, so the owner simply tries its non-blocking calls.
class TervanSocketWatch {
public:
    explicit TervanSocketWatch(TervanBase* owner);
    ~TervanSocketWatch();
    TervanSocketWatch(const TervanSocketWatch&) = delete;
    TervanSocketWatch& operator=(const TervanSocketWatch&) = delete;

    // Starts watching the socket for reading (a previous one is forgotten first).
    void Attach(aSocketTCP* socket);
    // Stops watching; call it before the socket is deleted.
    void Detach();
    // Changes what the wait listens for; the system is asked only when it changes.
    void SetInterest(bool wantRead, bool wantWrite);

    // True once after the wait reported the socket readable; always true without a running wait or
    // while reading was not asked for (the wait could not tell, so the owner tries a read).
    bool TakeReadable();
    bool TakeWritable();
    bool IsAttached() const { return m_handle != 0; }
    bool WantsWrite() const { return m_wantWrite; }

    // Called by the loop after its wait.
    void MarkReady(bool readable, bool writable);
    TervanBase* GetOwner() const { return m_owner; }

private:
    void Register();

    TervanBase* m_owner;
    aSocketHandle m_handle;
    bool m_registered;
    bool m_wantRead;
    bool m_wantWrite;
    bool m_readable;
    bool m_writable;
};
