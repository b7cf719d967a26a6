// tervanbase.cpp - registration of frame-driven objects.
#include "tervanbase.h"

#include "tervanloop.h"

TervanBase::TervanBase()
    : m_dead(false)
{
    g_registry.Add(this);
    QueueFirstFramePass(this); // the first pass of an object comes at once
}

TervanBase::~TervanBase()
{
    ForgetFrameObject(this);
    g_registry.Remove(this);
}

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
    RequestFramePassFromAnyThread(this);
}

void TervanBase::Kill()
{
    m_dead = true;
    QueueFramePass(this);
}
