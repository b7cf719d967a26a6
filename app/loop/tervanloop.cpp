// tervanloop.cpp - the frame loop: a queue of ready objects served in slices, a heap of timers, one wait over all sockets.
#include "tervanloop.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "amemory.h"
#include "aplatform.h"
#include "asocketpoller.h"
#include "tervanbase.h"
#include "tervanframemanager.h"
#include "tervanpassslice.h"
#include "tervanpasstimes.h"
#include "tervanreadyqueue.h"
#include "tervansocketwatch.h"
#include "tervantimerheap.h"

std::atomic<bool> g_quit(false);
std::atomic<bool> g_reloadNow(false);

namespace {

FrameLoopProblemReport g_problemReport = nullptr;

void ReportProblem(const char* format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    if (g_problemReport)
        g_problemReport(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

std::atomic<aSocketPoller*> g_wait{nullptr};
// Wake-ups under way (any thread, or a signal handler): see WakeFrameLoop.
std::atomic<int> g_wakersInside{0};
static_assert(std::atomic<int>::is_always_lock_free, "woken from signal handlers");
bool g_waitFailsForTesting = false;
bool g_waitFailing = false; // the last wait failed: logged once per episode
unsigned long long g_passCount = 0;
unsigned long long g_visitCount = 0;
bool g_everyObjectNextPass = false;

// Live objects waiting for a visit, in two classes (g_ready: those that relay for hosted games;
// g_bulk: crowd work, see TervanBase::IsBulk, and sockets whose peer has closed), and dead ones
// waiting to be shut down and deleted, each queue in the order its objects came: whatever becomes
// ready (a socket, a timer, a request, a pass asked for again, a new object) joins the back of its
// queue, so nothing is served twice while another object of its class waits for its first visit.
TervanReadyQueue g_ready;
TervanReadyQueue g_bulk;
TervanReadyQueue g_departures;
// Objects made since the last look, in the order they were made, waiting to join their class.
TervanReadyQueue g_newcomers;
// While the classes all wait, every other visit goes to g_ready, and the visits between go to g_bulk
// and g_departures by turns: a crowd arriving or leaving at once is served in its order at half the
// pace, and a game server whose line arrives behind it waits for no more than the few of its own
// class that came before it.
bool g_crowdTurn = false;
bool g_departureTurn = false;
TervanPassSlice g_slice;
TervanTimerHeap g_timers;

// Requests from other threads, taken over by the main thread at the start of each pass.
std::mutex g_requestLock;
std::vector<TervanBase*> g_requested;

const long long NeverDue = TervanTimerHeap::NeverDue;
// Timers at least this far off are rounded up to a multiple of the grid, so that the long timers of
// many connections (keep-alive, watchdog, reconnect) share passes instead of each waking the loop;
// a timer fires at most one grid step late.
const long long CoarseTimerMilliseconds = 1000;
const long long TimerGridMilliseconds = 50;
// The wait ends at least this often, so that a quit request is seen even if no wake-up reached it.
const int LongestWaitMilliseconds = 1000;
// How long the loop pauses after a failed wait.
const int FailedWaitPauseMilliseconds = 50;

void DestroyObject(TervanBase* object)
{
    object->Shutdown();
    A_DELETE(object);
}

long long DueTime(const TervanBase* object, long long now)
{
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

void EraseFrom(std::vector<TervanBase*>& list, TervanBase* object)
{
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
}

bool WasVisitedInThisPass(const TervanBase* object)
{
    const TervanBase::PassNotes& notes = object->GetPassNotes();
    return notes.hadPass && notes.visitedInPass == g_passCount;
}

// The front of a queue if this pass may serve it: an object that this pass has visited already waits
// for the next one, and so does everything queued behind it.
TervanBase* NextForThisPass(const TervanReadyQueue& queue)
{
    TervanBase* front = queue.Front();
    return front && !WasVisitedInThisPass(front) ? front : nullptr;
}

bool IsWaitingToBeVisited(const TervanBase* object)
{
    return g_ready.Contains(object) || g_bulk.Contains(object) || g_newcomers.Contains(object);
}

void RemoveFromReadyQueues(TervanBase* object)
{
    g_ready.Remove(object);
    g_bulk.Remove(object);
    g_newcomers.Remove(object);
}

void ClearQueues()
{
    g_ready.Clear();
    g_bulk.Clear();
    g_departures.Clear();
    g_newcomers.Clear();
}

// Queues a live object in its class, or as crowd work whatever its class (its peer has closed).
void QueueInClass(TervanBase* object, bool crowdWork)
{
    if (object->IsDead()) {
        if (g_departures.Contains(object))
            return; // it keeps its place
        RemoveFromReadyQueues(object); // a ready object that died meanwhile departs instead
        g_departures.PushBack(object);
        return;
    }
    if (IsWaitingToBeVisited(object))
        return; // it keeps its place
    (crowdWork || object->IsBulk() ? g_bulk : g_ready).PushBack(object);
}

// Objects made since the last look join their class's queue, now that they are whole.
void PlaceNewcomers()
{
    while (TervanBase* object = g_newcomers.Front()) {
        g_newcomers.Remove(object);
        QueueInClass(object, false);
    }
}

void TakeRequestsFromOtherThreads()
{
    std::lock_guard<std::mutex> lock(g_requestLock);
    for (TervanBase* object : g_requested) {
        object->GetPassNotes().requested = false;
        QueueFramePass(object);
    }
    g_requested.clear();
}

void QueueDueTimers(long long now)
{
    while (g_timers.Top() && g_timers.TopDue() <= now) {
        TervanBase* object = g_timers.Top();
        g_timers.Cancel(object);
        QueueFramePass(object);
    }
}

void QueueEveryObject()
{
    for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object))
        QueueFramePass(object);
}

void Visit(TervanBase* object)
{
    TervanBase::PassNotes& notes = object->GetPassNotes();
    const long long now = aMonotonicMilliseconds(); // read for each visit: the ones before may take a while
    if (g_frameManager)
        g_frameManager->SetFrameTime(notes.hadPass ? static_cast<float>(now - notes.lastPassMilliseconds) / 1000.0f
                                                   : 0.0f);
    notes.hadPass = true;
    notes.lastPassMilliseconds = now;
    notes.visitedInPass = g_passCount;
    ++g_visitCount;
    object->Frame();
    PlaceNewcomers();
    if (!object->IsDead())
        g_timers.Set(object, DueTime(object, aMonotonicMilliseconds()));
}

// The crowd's next object for this pass: g_bulk and g_departures by turns while both have one.
TervanBase* NextCrowdWork()
{
    TervanBase* bulk = NextForThisPass(g_bulk);
    TervanBase* leaving = NextForThisPass(g_departures);
    if (bulk && leaving)
        return g_departureTurn ? leaving : bulk;
    return bulk ? bulk : leaving;
}

// Serves the queues from their fronts, by turns, until the slice is spent (one object at least) or
// none has an object left that this pass has not visited. What is left waits, in its order, for
// the next pass, which comes after a wait that does not sleep: sockets that became ready meanwhile
// join the back and are served after those of their class that were waiting before them.
void ServeSlice()
{
    g_slice.Start();
    for (;;) {
        TervanBase* ready = NextForThisPass(g_ready);
        TervanBase* crowd = NextCrowdWork();
        if (!ready && !crowd)
            return;
        if (ready && (!g_crowdTurn || !crowd)) {
            g_ready.Remove(ready);
            Visit(ready);
            g_crowdTurn = true;
        } else if (g_departures.Contains(crowd)) {
            g_departures.Remove(crowd);
            DestroyObject(crowd);
            g_crowdTurn = false;
            g_departureTurn = false;
        } else {
            g_bulk.Remove(crowd);
            Visit(crowd);
            g_crowdTurn = false;
            g_departureTurn = true;
        }
        if (g_slice.IsSpent())
            return;
    }
}

// The old shape, kept for objects driven without a wait: every object, then a 1 ms sleep.
void VisitEveryObject()
{
    ClearQueues();
    TervanBase* object = g_registry.First();
    while (object) {
        TervanBase* next = TervanRegistry::Next(object);
        if (object->IsDead())
            DestroyObject(object);
        else
            object->Frame();
        object = next; // objects created in the pass are added at the end and reached too
    }
    ClearQueues();
}

void WaitForWork(aSocketPoller& wait)
{
    long long timeout = LongestWaitMilliseconds;
    const long long nearest = g_timers.TopDue();
    if (nearest != NeverDue) {
        long long now = aMonotonicMilliseconds();
        timeout = nearest <= now ? 0 : std::min<long long>(nearest - now, LongestWaitMilliseconds);
    }
    if (!g_ready.IsEmpty() || !g_bulk.IsEmpty() || !g_departures.IsEmpty() || !g_newcomers.IsEmpty() || g_everyObjectNextPass || g_quit.load())
        timeout = 0;
    int count = g_waitFailsForTesting ? -1 : wait.Wait(static_cast<int>(timeout));
    if (count < 0) {
        // A wait that fails returns at once; without a pause the loop would spin on it. Timers and
        // requests still run, and the next wait tries again.
        if (!g_waitFailing)
            ReportProblem("Error: Waiting for sockets failed; trying again every %d ms", FailedWaitPauseMilliseconds);
        g_waitFailing = true;
        aSleepMilliseconds(static_cast<unsigned>(std::min<long long>(timeout, FailedWaitPauseMilliseconds)));
        return;
    }
    g_waitFailing = false;
    for (int k = 0; k < count; ++k) {
        const aSocketPoller::Event& event = wait.GetEvent(k);
        TervanSocketWatch* watch = static_cast<TervanSocketWatch*>(event.context);
        watch->MarkReady(event.readable, event.writable);
        QueueInClass(watch->GetOwner(), event.closing);
    }
}

} // namespace

void QueueFramePass(TervanBase* object)
{
    QueueInClass(object, false);
}

void QueueFirstFramePass(TervanBase* object)
{
    g_newcomers.PushBack(object);
}

void RequestFramePassFromAnyThread(TervanBase* object)
{
    {
        std::lock_guard<std::mutex> lock(g_requestLock);
        TervanBase::PassNotes& notes = object->GetPassNotes();
        if (!notes.requested) {
            notes.requested = true;
            g_requested.push_back(object);
        }
    }
    WakeFrameLoop();
}

void ForgetFrameObject(TervanBase* object)
{
    TervanBase::PassNotes& notes = object->GetPassNotes();
    RemoveFromReadyQueues(object);
    g_departures.Remove(object);
    g_timers.Cancel(object);
    std::lock_guard<std::mutex> lock(g_requestLock);
    if (notes.requested) {
        EraseFrom(g_requested, object);
        notes.requested = false;
    }
}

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
    g_visitCount = 0;
    g_wait.store(wait);
    return true;
}

void CloseFrameLoopWait()
{
    aSocketPoller* wait = g_wait.exchange(nullptr);
    // A waker that read the pointer before the exchange finishes its one send first.
    while (g_wakersInside.load() != 0)
        std::this_thread::yield();
    A_DELETE(wait);
}

bool IsFrameLoopWaitOpen()
{
    return g_wait.load() != nullptr;
}

void RunFramePass()
{
    TakeRequestsFromOtherThreads();
    aSocketPoller* wait = g_wait.load();
    if (!wait) {
        VisitEveryObject();
        aSleepMilliseconds(1);
        return;
    }
    ++g_passCount;
    const long long started = aMonotonicMicroseconds();
    if (g_everyObjectNextPass) {
        g_everyObjectNextPass = false;
        QueueEveryObject();
    }
    PlaceNewcomers();
    QueueDueTimers(aMonotonicMilliseconds());
    ServeSlice();
    GetFramePassTimes().Add(aMonotonicMicroseconds() - started, aMonotonicMilliseconds());
    WaitForWork(*wait);
}

TervanPassTimes& GetFramePassTimes()
{
    static TervanPassTimes times;
    return times;
}

void RequestPassOfEveryObject()
{
    g_everyObjectNextPass = true;
}

void WakeFrameLoop()
{
    // Counted while it uses the wait object, so that closing it (on the loop's thread) waits for a
    // wake-up from a signal or another thread that has already taken the pointer.
    g_wakersInside.fetch_add(1);
    aSocketPoller* wait = g_wait.load();
    if (wait)
        wait->Wake();
    g_wakersInside.fetch_sub(1);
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

void SetFrameLoopWaitFailureForTesting(bool fail)
{
    g_waitFailsForTesting = fail;
}

unsigned long long GetFrameVisitCount()
{
    return g_visitCount;
}

void ShutdownAllObjects()
{
    TervanBase* object = g_registry.First();
    while (object) {
        TervanBase* next = TervanRegistry::Next(object);
        DestroyObject(object); // leaves the registry as it is deleted
        object = next;
    }
    g_registry.Clear();
    g_timers.Clear();
    ClearQueues();
}

void SetFramePassSlice(long long microseconds, long long (*clock)())
{
    g_slice.Configure(microseconds, clock);
}


void SetFrameLoopProblemReport(FrameLoopProblemReport report)
{
    g_problemReport = report;
}
