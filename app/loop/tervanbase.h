// tervanbase.h - base of every frame-driven object: its work for a pass, its timer, and what the loop notes on it.
#pragma once

#include "tervanregistry.h"

class TervanConnection;
class TervanReadyQueue;

// A frame-driven object. The constructor registers it and asks for its first pass; only the frame
// loop deletes it (a test that drives one by hand may delete it itself).
class TervanBase {
public:
    TervanBase();
    TervanBase(const TervanBase&) = delete;
    TervanBase& operator=(const TervanBase&) = delete;
    // Leaves the registry, the timers and the pending passes, so nothing points at it afterwards.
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
    // Whether the object's next visit is crowd work (a newcomer logging in, accepts, a game server
    // without a chat link) that waits behind the objects that relay for a hosted game: while both
    // kinds wait, every other visit goes to the latter. Asked when the object is queued.
    virtual bool IsBulk() const { return false; }
    // Asks for a pass of this object as soon as possible. Safe from any thread (a connect worker), as
    // long as the object is not being deleted meanwhile.
    void RequestPass();

    // Marks the object dead; the loop shuts it down and deletes it in its next visit (main thread).
    void Kill();
    bool IsDead() const { return m_dead; }

    // The frame loop's notes on this object; only the loop reads and writes them (RequestPass aside,
    // which the loop guards with a lock).
    struct PassNotes {
        static constexpr unsigned NotInTimerHeap = 0xffffffffu;
        bool hadPass = false;
        TervanReadyQueue* queue = nullptr;   // the loop's queue it waits in (to be visited or to depart), or null
        TervanBase* queuePrevious = nullptr; // its neighbours in that queue
        TervanBase* queueNext = nullptr;
        bool requested = false;              // asked for by RequestPass; guarded by the loop's lock
        unsigned long long visitedInPass = 0; // number of the pass that last visited it
        long long lastPassMilliseconds = 0;  // monotonic time at the start of its last pass
        long long dueMilliseconds = 0x7fffffffffffffffLL; // when its own timer is due
        unsigned timerPlace = NotInTimerHeap;
    };
    PassNotes& GetPassNotes() { return m_passNotes; }
    const PassNotes& GetPassNotes() const { return m_passNotes; }

private:
    friend class TervanRegistry;
    struct RegistryLinks {
        TervanBase* previous = nullptr;
        TervanBase* next = nullptr;
        bool registered = false;
    };

    bool m_dead;
    PassNotes m_passNotes;
    RegistryLinks m_registryLinks;
};
