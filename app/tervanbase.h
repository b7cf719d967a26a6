// tervanbase.h - base of every frame-driven object, and the registry through which the frame loop drives them.
#pragma once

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
    // Seconds until the object needs a pass without any socket activity; NoTimer when never.
    static constexpr float NoTimer = 1e9f;
    virtual float GetSecondsUntilDue() const { return NoTimer; }

    // Marks the object dead; the loop shuts it down and deletes it when it next reaches it.
    void Kill() { m_dead = true; }
    bool IsDead() const { return m_dead; }

private:
    bool m_dead;
};

// Every registered object in creation order. Added to only by the TervanBase constructor,
// removed from and deleted only by the frame loop.
extern aVector<TervanBase*> g_registry;
