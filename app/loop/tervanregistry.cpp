// tervanregistry.cpp - the doubly linked list of frame-driven objects.
#include "tervanregistry.h"

#include <algorithm>

#include "tervanbase.h"

// Keeps the objects in a doubly linked list whose links lie in the objects themselves, and keeps
// walks over it valid while it changes. Each TervanRegistryCursor enters itself in m_cursors when
// made and leaves it when destroyed, so Remove can find the cursors that stand on the object going
// away. The registry must outlive its cursors.
TervanRegistry g_registry;

void TervanRegistry::Add(TervanBase* object)
{
    TervanBase::RegistryLinks& links = object->m_registryLinks;
    links.previous = m_last;
    links.next = nullptr;
    links.registered = true;
    if (m_last)
        m_last->m_registryLinks.next = object;
    else
        m_first = object;
    m_last = object;
    ++m_count;
}

void TervanRegistry::Remove(TervanBase* object)
{
    TervanBase::RegistryLinks& links = object->m_registryLinks;
    if (!links.registered)
        return;
    // Done while links.next still holds the successor, since the links are reset below. A walk
    // that loses its object this way already stands on the next one and must not call MoveToNext
    // for the lost one.
    for (TervanRegistryCursor* cursor : m_cursors)
        if (cursor->m_at == object)
            cursor->m_at = links.next;
    if (links.previous)
        links.previous->m_registryLinks.next = links.next;
    else
        m_first = links.next;
    if (links.next)
        links.next->m_registryLinks.previous = links.previous;
    else
        m_last = links.previous;
    links = TervanBase::RegistryLinks();
    --m_count;
}

bool TervanRegistry::Contains(const TervanBase* object) const
{
    return object->m_registryLinks.registered;
}

TervanBase* TervanRegistry::Next(const TervanBase* object)
{
    return object->m_registryLinks.next;
}

void TervanRegistry::Clear()
{
    // Only the registry's own fields and the cursors change; the objects may be gone already, so
    // their links cannot be written.
    m_first = nullptr;
    m_last = nullptr;
    m_count = 0;
    for (TervanRegistryCursor* cursor : m_cursors)
        cursor->m_at = nullptr;
}

TervanRegistryCursor::TervanRegistryCursor(TervanRegistry& registry)
    : m_registry(registry)
{
    m_registry.m_cursors.push_back(this);
}

TervanRegistryCursor::~TervanRegistryCursor()
{
    std::vector<TervanRegistryCursor*>& cursors = m_registry.m_cursors;
    cursors.erase(std::remove(cursors.begin(), cursors.end(), this), cursors.end());
}

void TervanRegistryCursor::MoveToNext()
{
    if (m_at)
        m_at = TervanRegistry::Next(m_at);
}
