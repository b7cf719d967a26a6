// tervantimerheap.h - the frame-driven objects that have a timer, ordered by when it is due.
#pragma once

#include <vector>

class TervanBase;

// A binary min-heap on each object's due time (monotonic milliseconds). Every object knows its own
// place in the heap, so a timer is set, moved or cancelled in logarithmic time without a search.
class TervanTimerHeap {
public:
    // Sets, moves or (with NeverDue) cancels the object's timer.
    void Set(TervanBase* object, long long dueMilliseconds);
    void Cancel(TervanBase* object);
    // The object whose timer is due first, or null; its due time.
    TervanBase* Top() const { return m_heap.empty() ? nullptr : m_heap.front(); }
    long long TopDue() const;
    unsigned GetCount() const { return static_cast<unsigned>(m_heap.size()); }
    void Clear();

    static constexpr long long NeverDue = 0x7fffffffffffffffLL;

private:
    long long DueOf(unsigned place) const;
    void Place(unsigned place, TervanBase* object);
    void SiftUp(unsigned place);
    void SiftDown(unsigned place);

    std::vector<TervanBase*> m_heap;
};
