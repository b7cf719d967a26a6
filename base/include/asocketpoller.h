// asocketpoller.h - one wait over many sockets: which are readable, which writable, until a time-out or a wake-up.
#pragma once

#include "asocket.h"

// Holds the sockets that the program wants to hear from and waits on all of them at once (epoll on
// Linux, WSAPoll on Windows). Each socket is registered with a context pointer that comes back
// with its readiness. Only one thread waits; Wake may be called from any thread.
class aSocketPoller {
public:
    struct Event {
        void* context;
        bool readable; // data, the peer's close or an error: the next read tells which
        bool writable;
        bool closing; // the peer has closed its side, or the socket failed: what is left is its end
    };

    aSocketPoller();
    ~aSocketPoller();
    aSocketPoller(const aSocketPoller&) = delete;
    aSocketPoller& operator=(const aSocketPoller&) = delete;

    // False when the system refused the wait's own resources; every call then fails.
    bool IsValid() const;

    // Registers a socket, or changes what is wanted of one already registered. False with a Windows
    // Sockets error number in `error` when the system refuses.
    bool Watch(aSocketHandle handle, void* context, bool wantRead, bool wantWrite, int& error);
    // Forgets a socket; call it before the socket is closed.
    void Forget(aSocketHandle handle);

    // Waits until a watched socket is ready, Wake is called, or timeoutMilliseconds pass (negative:
    // no limit). Returns the number of events (0 after a time-out or a wake-up), -1 on an error.
    int Wait(int timeoutMilliseconds);
    const Event& GetEvent(int index) const;

    // Makes the current or the next Wait return at once. Safe from any thread.
    void Wake();

    unsigned GetWatchedCount() const;

private:
    struct System;
    System* m_system;
};
