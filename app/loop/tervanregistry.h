// tervanregistry.h - every live frame-driven object, in creation order, with constant-time add and remove.
#pragma once

class TervanBase;

// An intrusive list: each object carries its own links, so adding and removing never copies or
// searches, whatever the number of objects.
class TervanRegistry {
public:
    void Add(TervanBase* object);
    void Remove(TervanBase* object);
    bool Contains(const TervanBase* object) const;

    TervanBase* First() const { return m_first; }
    static TervanBase* Next(const TervanBase* object);
    unsigned GetCount() const { return m_count; }

    // Forgets every object without touching them (after they have been deleted).
    void Clear();

private:
    TervanBase* m_first = nullptr;
    TervanBase* m_last = nullptr;
    unsigned m_count = 0;
};

// Added to only by the TervanBase constructor, removed from only by the frame loop (and by tests that
// drive an object themselves).
extern TervanRegistry g_registry;
