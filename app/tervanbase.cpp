// tervanbase.cpp - registration of frame-driven objects.
#include "tervanbase.h"

aVector<TervanBase*> g_registry;

TervanBase::TervanBase()
    : m_dead(false)
{
    // Only the address is stored: derived constructors have not run yet, so call nothing virtual
    // here.
    g_registry.Add(this);
}

TervanBase::~TervanBase() = default;

void TervanBase::Frame() {}

TervanConnection* TervanBase::AsConnection()
{
    return nullptr;
}
