// tervanloop.cpp - the frame loop over the object registry, waiting on all sockets at once between passes.
#include "tervanloop.h"

#include <atomic>
#include <climits>

#include "amemory.h"
#include "aplatform.h"
#include "asocketpoller.h"
#include "tervanbase.h"
#include "tervanframemanager.h"
#include "tervanglobals.h"
#include "tervansocketwatch.h"

namespace {

std::atomic<aSocketPoller*> g_wait{nullptr};
unsigned long long g_passCount = 0;
bool g_everyObjectNextPass = false;

const long long NeverDue = LLONG_MAX;
// Timers at least this far off are rounded up to a multiple of the grid, so that the long timers of
// many connections (keep-alive, watchdog, reconnect) share passes instead of each waking the loop;
// a timer fires at most one grid step late.
const long long CoarseTimerMilliseconds = 1000;
const long long TimerGridMilliseconds = 50;
// The wait ends at least this often, so that a quit request is seen even if no wake-up reached it.
const int LongestWaitMilliseconds = 1000;

void DestroyObject(TervanBase* object)
{
    object->Shutdown();
    A_DELETE(object);
}

long long DueTime(const TervanBase* object, long long now)
{
    if (object->IsDead())
        return now; // removed in the next pass
    const float seconds = object->GetSecondsUntilDue();
    if (seconds >= TervanBase::NoTimer)
        return NeverDue;
    if (seconds <= 0.0f)
        return now;
    long long milliseconds = static_cast<long long>(seconds * 1000.0f) + 1; // never early
    long long due = now + milliseconds;
    if (milliseconds >= CoarseTimerMilliseconds)
        due = (due + TimerGridMilliseconds - 1) / TimerGridMilliseconds * TimerGridMilliseconds;
    return due;
}

bool NeedsPass(TervanBase::PassNotes& notes, long long now, bool everyObject)
{
    // A plain look first: the exchange (a locked instruction) only for the few that were asked.
    bool requested = notes.requested.load(std::memory_order_relaxed) &&
                     notes.requested.exchange(false, std::memory_order_acq_rel);
    return everyObject || !notes.hadPass || requested || notes.socketReady || notes.dueMilliseconds <= now;
}

void Visit(TervanBase* object, long long now)
{
    TervanBase::PassNotes& notes = object->GetPassNotes();
    if (g_frameManager)
        g_frameManager->SetFrameTime(notes.hadPass ? static_cast<float>(now - notes.lastPassMilliseconds) / 1000.0f
                                                   : 0.0f);
    notes.hadPass = true;
    notes.socketReady = false;
    notes.lastPassMilliseconds = now;
    object->Frame();
}

// Visits what needs a pass; returns the time at which the nearest timer of any object is due.
long long VisitObjects()
{
    long long nearest = NeverDue;
    const bool everyObject = g_everyObjectNextPass;
    g_everyObjectNextPass = false;
    const long long scanned = aMonotonicMilliseconds(); // what is due by the start of the pass
    // The count is read at every step, so objects created during the pass are reached in it.
    unsigned i = 0;
    while (i < g_registry.GetCount()) {
        TervanBase* object = g_registry.Get(i);
        if (object->IsDead()) {
            DestroyObject(object);
            g_registry.Remove(i); // the next object moves into slot i and is visited next
            continue;
        }
        TervanBase::PassNotes& notes = object->GetPassNotes();
        if (NeedsPass(notes, scanned, everyObject)) {
            // Read again for each visit: the visits before may have taken a while.
            const long long now = aMonotonicMilliseconds();
            Visit(object, now);
            notes.dueMilliseconds = DueTime(object, aMonotonicMilliseconds());
        }
        if (notes.dueMilliseconds < nearest)
            nearest = notes.dueMilliseconds;
        ++i;
    }
    if (g_everyObjectNextPass)
        nearest = aMonotonicMilliseconds(); // asked for during this pass: the next one comes at once
    return nearest;
}

// The old shape, kept for objects driven without a wait: every object, then a 1 ms sleep.
void VisitEveryObject()
{
    unsigned i = 0;
    while (i < g_registry.GetCount()) {
        TervanBase* object = g_registry.Get(i);
        if (object->IsDead()) {
            DestroyObject(object);
            g_registry.Remove(i);
            continue;
        }
        object->Frame();
        ++i;
    }
}

void WaitForWork(aSocketPoller& wait, long long nearest)
{
    long long timeout = LongestWaitMilliseconds;
    if (nearest != NeverDue) {
        long long now = aMonotonicMilliseconds();
        timeout = nearest <= now ? 0 : nearest - now;
        if (timeout > LongestWaitMilliseconds)
            timeout = LongestWaitMilliseconds;
    }
    if (g_quit.load())
        timeout = 0;
    int count = wait.Wait(static_cast<int>(timeout));
    for (int k = 0; k < count; ++k) {
        const aSocketPoller::Event& event = wait.GetEvent(k);
        TervanSocketWatch* watch = static_cast<TervanSocketWatch*>(event.context);
        watch->MarkReady(event.readable, event.writable);
        watch->GetOwner()->GetPassNotes().socketReady = true;
    }
}

} // namespace

bool OpenFrameLoopWait()
{
    if (g_wait.load())
        return true;
    aSocketPoller* wait = A_NEW aSocketPoller();
    if (!wait->IsValid()) {
        A_DELETE(wait);
        return false;
    }
    g_passCount = 0;
    g_wait.store(wait);
    return true;
}

void CloseFrameLoopWait()
{
    aSocketPoller* wait = g_wait.exchange(nullptr);
    A_DELETE(wait);
}

bool IsFrameLoopWaitOpen()
{
    return g_wait.load() != nullptr;
}

void RunFramePass()
{
    aSocketPoller* wait = g_wait.load();
    if (!wait) {
        VisitEveryObject();
        aSleepMilliseconds(1);
        return;
    }
    ++g_passCount;
    WaitForWork(*wait, VisitObjects());
}

void RequestPassOfEveryObject()
{
    g_everyObjectNextPass = true;
}

void WakeFrameLoop()
{
    aSocketPoller* wait = g_wait.load();
    if (wait)
        wait->Wake();
}

bool WatchFrameLoopSocket(aSocketHandle handle, void* watch, bool wantRead, bool wantWrite)
{
    aSocketPoller* wait = g_wait.load();
    int error = aSocketErrorNone;
    return wait && wait->Watch(handle, watch, wantRead, wantWrite, error);
}

void ForgetFrameLoopSocket(aSocketHandle handle)
{
    aSocketPoller* wait = g_wait.load();
    if (wait)
        wait->Forget(handle);
}

unsigned long long GetFramePassCount()
{
    return g_passCount;
}

void ShutdownAllObjects()
{
    for (unsigned i = 0; i < g_registry.GetCount(); ++i)
        DestroyObject(g_registry.Get(i));
    g_registry.Clear();
}

