// tervanbase.cpp - registration of frame-driven objects.
#include "tervanbase.h"

#include "tervanloop.h"

// Construction registers an object, whose default hooks do no work and set no timer until
// overridden.
aVector<TervanBase*> g_registry;

TervanBase::TervanBase()
    : m_dead(false)
{
    g_registry.Add(this);
}

TervanBase::~TervanBase() = default;

void TervanBase::Frame() {}

TervanConnection* TervanBase::AsConnection()
{
    return nullptr;
}

float TervanBase::GetSecondsUntilDue() const
{
    return NoTimer;
}

void TervanBase::RequestPass()
{
    // Set before waking, so the woken loop finds the request.
    m_passNotes.requested.store(true, std::memory_order_release);
    WakeFrameLoop();
}
