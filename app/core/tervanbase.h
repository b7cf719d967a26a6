// tervanbase.h - base of every frame-driven object, and the registry through which the frame loop drives them.
#pragma once

#include <atomic>

#include "avector.h"

class TervanConnection;

// A frame-driven object. The constructor registers it; only the frame loop deletes it.
class TervanBase {
public:
    TervanBase();
    TervanBase(const TervanBase&) = delete;
    TervanBase& operator=(const TervanBase&) = delete;
    // Leaves the registry alone: removing the entry is the frame loop's job.
    virtual ~TervanBase();

    // Releases what the object holds (its sockets) just before the loop deletes it.
    virtual void Shutdown() = 0;
    // The object's work for one pass of the loop.
    virtual void Frame();
    // The object as a connection, or null.
    virtual TervanConnection* AsConnection();
    // Returned by GetSecondsUntilDue when only the object's sockets (or RequestPass) call for a pass.
    static constexpr float NoTimer = 1e9f;
    // Seconds of wall time until the object needs its next pass even when none of its sockets
    // becomes ready; the loop asks after each pass of the object.
    virtual float GetSecondsUntilDue() const;
    // Asks for a pass of this object as soon as possible. Safe from any thread (a connect worker).
    void RequestPass();

    // Marks the object dead; the loop shuts it down and deletes it when it next reaches it.
    void Kill() { m_dead = true; }
    bool IsDead() const { return m_dead; }

    // The frame loop's notes on this object; only the loop reads and writes them (RequestPass aside).
    struct PassNotes {
        bool hadPass = false;
        bool socketReady = false;          // a watched socket of the object was reported ready
        long long lastPassMilliseconds = 0; // monotonic time at the start of its last pass
        long long dueMilliseconds = 0;      // when it needs a pass for a timer of its own
        std::atomic<bool> requested{false};
    };
    PassNotes& GetPassNotes() { return m_passNotes; }

private:
    bool m_dead;
    PassNotes m_passNotes;
};

// Every registered object in creation order. Added to only by the TervanBase constructor,
// removed from and deleted only by the frame loop.
extern aVector<TervanBase*> g_registry;
