// tervanreadyqueue.cpp - the intrusive first-in first-out queue of frame-driven objects.
#include "tervanreadyqueue.h"

#include "tervanbase.h"

// Links objects through the pass notes that each of them carries, with notes.queue as the mark of
// membership. Remove and Contains go by that mark, so an object of another queue is left alone.
// PushBack overwrites the links without looking at the mark, so an object must be out of its old
// queue before it is appended here.
void TervanReadyQueue::PushBack(TervanBase* object)
{
    TervanBase::PassNotes& notes = object->GetPassNotes();
    notes.queue = this;
    notes.queuePrevious = m_last;
    notes.queueNext = nullptr;
    if (m_last)
        m_last->GetPassNotes().queueNext = object;
    else
        m_first = object;
    m_last = object;
    ++m_count;
}

void TervanReadyQueue::Remove(TervanBase* object)
{
    TervanBase::PassNotes& notes = object->GetPassNotes();
    if (notes.queue != this)
        return;
    if (notes.queuePrevious)
        notes.queuePrevious->GetPassNotes().queueNext = notes.queueNext;
    else
        m_first = notes.queueNext;
    if (notes.queueNext)
        notes.queueNext->GetPassNotes().queuePrevious = notes.queuePrevious;
    else
        m_last = notes.queuePrevious;
    notes.queue = nullptr;
    notes.queuePrevious = nullptr;
    notes.queueNext = nullptr;
    --m_count;
}

bool TervanReadyQueue::Contains(const TervanBase* object) const
{
    return object->GetPassNotes().queue == this;
}

void TervanReadyQueue::Clear()
{
    // Each Remove moves m_first on to the next object, which is what ends the loop.
    while (m_first)
        Remove(m_first);
}
