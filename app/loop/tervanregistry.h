// tervanregistry.h - every live frame-driven object, in creation order, with constant-time add and remove.
#pragma once

#include <vector>

class TervanBase;
class TervanRegistryCursor;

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
    friend class TervanRegistryCursor;

    TervanBase* m_first = nullptr;
    TervanBase* m_last = nullptr;
    unsigned m_count = 0;
    // Cursors moved on when the object they stand on is removed; few (one per walk under way).
    std::vector<TervanRegistryCursor*> m_cursors;
};

// A place in a registry that stays valid while objects come and go, for a walk over every object
// spread across several passes: when the object it stands on is removed, it moves on to the next
// one. Objects added meanwhile join at the end, so the walk reaches them too.
class TervanRegistryCursor {
public:
    explicit TervanRegistryCursor(TervanRegistry& registry);
    ~TervanRegistryCursor();
    TervanRegistryCursor(const TervanRegistryCursor&) = delete;
    TervanRegistryCursor& operator=(const TervanRegistryCursor&) = delete;

    void MoveToFirst() { m_at = m_registry.First(); }
    void MoveToNext();
    // The object the cursor stands on; null past the last one.
    TervanBase* Get() const { return m_at; }

private:
    friend class TervanRegistry;

    TervanRegistry& m_registry;
    TervanBase* m_at = nullptr;
};

// Added to only by the TervanBase constructor, removed from only by the frame loop (and by tests that
// drive an object themselves).
extern TervanRegistry g_registry;
