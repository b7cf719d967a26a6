// tervanreadyqueue.h - a first-in first-out queue of frame-driven objects, each in at most one queue at a time.
#pragma once

class TervanBase;

// An intrusive list: the links live in each object's pass notes, so appending, taking the front and
// taking out an object from anywhere (one deleted while it waits) cost the same whatever the length.
class TervanReadyQueue {
public:
    TervanReadyQueue() = default;
    TervanReadyQueue(const TervanReadyQueue&) = delete;
    TervanReadyQueue& operator=(const TervanReadyQueue&) = delete;

    // Appends an object that waits in no queue.
    void PushBack(TervanBase* object);
    // Takes the object out; nothing happens when it does not wait in this queue.
    void Remove(TervanBase* object);
    bool Contains(const TervanBase* object) const;

    TervanBase* Front() const { return m_first; }
    bool IsEmpty() const { return m_first == nullptr; }
    unsigned GetCount() const { return m_count; }

    // Takes every object out, front first.
    void Clear();

private:
    TervanBase* m_first = nullptr;
    TervanBase* m_last = nullptr;
    unsigned m_count = 0;
};
