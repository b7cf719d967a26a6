// tervanloop.h - the frame loop: passes over the objects that are due, the wait between them, and the final shutdown.
#pragma once

#include <atomic>

#include "asocket.h"

class TervanBase;

// Opens the wait over every watched socket. Until it is open (and after it is closed) a pass visits
// every object and then sleeps 1 ms, which is what tests that drive objects by hand rely on.
bool OpenFrameLoopWait();
void CloseFrameLoopWait();
bool IsFrameLoopWaitOpen();

// One pass: visits the objects that need it — new or dead ones, those asked for, those with a socket
// reported ready and those whose timer is due — then waits until a watched socket is ready, the
// nearest timer is due or WakeFrameLoop is called. Its cost follows what is ready, not how many
// objects there are. Each visited object sees as its frame time the wall time since its own previous
// pass, so its countdowns run as if it had been visited every pass.
// A pass serves for one slice of time at most (see SetFramePassSlice), in the order objects became
// ready, and shuts down dead objects by turns with that; what it leaves is served by the next pass,
// whose wait then does not sleep. No object is visited twice in one pass.
void RunFramePass();

// How long a pass may serve before the loop looks at its sockets again: microseconds on the given
// clock (null: the monotonic clock), or TervanPassSlice::Unlimited. Tests give a clock of their own
// that counts work, so that where a pass ends does not depend on the machine's load.
void SetFramePassSlice(long long microseconds, long long (*clock)() = nullptr);

// Makes the current or the next wait return at once. Safe from any thread and from a signal handler.
void WakeFrameLoop();

// Every object joins the queue at the next pass (main thread only): after a settings reload, so that
// objects that follow a setting see it in the next passes.
void RequestPassOfEveryObject();

// Main thread: the object joins the back of the queue of objects to visit (or, dead, of those to
// shut down); one that waits in it already keeps its place.
void QueueFramePass(TervanBase* object);
// The first pass of an object being made: it joins its class's queue once it is whole (after the
// visit that made it, or at the start of the next pass), since its class is not known before.
void QueueFirstFramePass(TervanBase* object);
// Any thread: the same as QueueFramePass, through a lock, and the wait is woken.
void RequestFramePassFromAnyThread(TervanBase* object);
// Called as an object is deleted: no list of the loop keeps it.
void ForgetFrameObject(TervanBase* object);

// Socket registration for TervanSocketWatch; false (and nothing registered) while no wait is open.
bool WatchFrameLoopSocket(aSocketHandle handle, void* watch, bool wantRead, bool wantWrite);
void ForgetFrameLoopSocket(aSocketHandle handle);

// Passes made since the wait was opened, and object visits made by passes with the wait open (for the
// benchmark's and the tests' eyes only).
unsigned long long GetFramePassCount();
unsigned long long GetFrameVisitCount();
// Makes every wait fail, as a broken wait would (tests only).
void SetFrameLoopWaitFailureForTesting(bool fail);

// Shuts down and deletes every registered object, dead or alive, in registry order; empties the registry.
void ShutdownAllObjects();

// Set by the console control handler or a signal (any thread or signal context); the loop reads it
// once per pass, and the program's loop ends when it is set.
extern std::atomic<bool> g_quit;

// Set by a signal or the service manager (any thread or signal context) to have Tervan.cfg looked at
// at once; the program's loop takes it and starts the look on the main thread. Set it, then WakeFrameLoop.
extern std::atomic<bool> g_reloadNow;

// Where the loop's own problems go (a failed wait): a log line. Set by whatever writes the log; until
// then they go to standard error.
using FrameLoopProblemReport = void (*)(const char* line);
void SetFrameLoopProblemReport(FrameLoopProblemReport report);
