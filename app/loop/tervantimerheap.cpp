// tervantimerheap.cpp - the indexed min-heap of object timers.
#include "tervantimerheap.h"

#include "tervanbase.h"

namespace {
// The timerPlace of an object without a timer; Set and Cancel compare with it to tell whether the
// object is in the heap.
const unsigned NotInHeap = TervanBase::PassNotes::NotInTimerHeap;
}

long long TervanTimerHeap::TopDue() const
{
    return m_heap.empty() ? NeverDue : DueOf(0);
}

long long TervanTimerHeap::DueOf(unsigned place) const
{
    return m_heap[place]->GetPassNotes().dueMilliseconds;
}

// Moves within the heap go through here, so that a slot and the object's own timerPlace agree.
// Cancel and Set rely on timerPlace instead of searching.
void TervanTimerHeap::Place(unsigned place, TervanBase* object)
{
    m_heap[place] = object;
    object->GetPassNotes().timerPlace = place;
}

void TervanTimerHeap::Set(TervanBase* object, long long dueMilliseconds)
{
    // NeverDue is not stored in the heap, so TopDue returns it only for an empty one.
    if (dueMilliseconds == NeverDue) {
        Cancel(object);
        return;
    }
    TervanBase::PassNotes& notes = object->GetPassNotes();
    const long long before = notes.dueMilliseconds;
    // Stored before any sifting, because both sifts read the due time from the notes. An unchanged
    // time needs no move.
    notes.dueMilliseconds = dueMilliseconds;
    if (notes.timerPlace == NotInHeap) {
        m_heap.push_back(object);
        notes.timerPlace = static_cast<unsigned>(m_heap.size() - 1);
        SiftUp(notes.timerPlace);
    } else if (dueMilliseconds < before) {
        SiftUp(notes.timerPlace);
    } else if (dueMilliseconds > before) {
        SiftDown(notes.timerPlace);
    }
}

void TervanTimerHeap::Cancel(TervanBase* object)
{
    TervanBase::PassNotes& notes = object->GetPassNotes();
    notes.dueMilliseconds = NeverDue;
    const unsigned place = notes.timerPlace;
    if (place == NotInHeap)
        return;
    // Cleared before the early return below, so that the last object is marked as out of the heap
    // too.
    notes.timerPlace = NotInHeap;
    TervanBase* last = m_heap.back();
    m_heap.pop_back();
    if (place == m_heap.size())
        return; // it was the last one
    Place(place, last);
    // The object that fills the gap may come from another branch and be due before its new parent.
    // With due times 1, 10, 2, 11, 12, 3, 4, cancelling the 11 at place 3 puts the 4 there, and it
    // must rise above the 10. If it does not rise, SiftDown moves it below any earlier child.
    SiftUp(place);
    SiftDown(last->GetPassNotes().timerPlace);
}

void TervanTimerHeap::SiftUp(unsigned place)
{
    TervanBase* object = m_heap[place];
    const long long due = object->GetPassNotes().dueMilliseconds;
    while (place > 0) {
        const unsigned parent = (place - 1) / 2;
        // Stops on equal times as well, so a tie causes no move.
        if (DueOf(parent) <= due)
            break;
        Place(place, m_heap[parent]);
        place = parent;
    }
    Place(place, object);
}

void TervanTimerHeap::SiftDown(unsigned place)
{
    TervanBase* object = m_heap[place];
    const long long due = object->GetPassNotes().dueMilliseconds;
    const unsigned count = static_cast<unsigned>(m_heap.size());
    for (;;) {
        unsigned child = 2 * place + 1;
        if (child >= count)
            break;
        // Takes the child due first, since it becomes the parent of the other: with children due
        // at 6 and 4, the 4 moves up.
        if (child + 1 < count && DueOf(child + 1) < DueOf(child))
            ++child;
        if (DueOf(child) >= due)
            break;
        Place(place, m_heap[child]);
        place = child;
    }
    Place(place, object);
}

void TervanTimerHeap::Clear()
{
    // Writes to every object still in the heap, so they must all be alive at this point.
    for (TervanBase* object : m_heap) {
        object->GetPassNotes().timerPlace = NotInHeap;
        object->GetPassNotes().dueMilliseconds = NeverDue;
    }
    m_heap.clear();
}
