// tervanloop.h - the frame loop: passes over the registry, the wait between them, and the final shutdown.
#pragma once

#include "asocket.h"

// Opens the wait over every watched socket. Until it is open (and after it is closed) a pass visits
// every object and then sleeps 1 ms, which is what tests that drive objects by hand rely on.
bool OpenFrameLoopWait();
void CloseFrameLoopWait();
bool IsFrameLoopWaitOpen();

// One pass: visits, in registry order, every object that needs it (new, dead, asked for, with a
// socket reported ready, or with a timer due), then waits until a watched socket is ready, an
// object's timer is due or WakeFrameLoop is called. Each visited object sees as its frame time the
// wall time since its own previous pass, so its countdowns run as if it had been visited every pass.
void RunFramePass();

// Makes the current or the next wait return at once. Safe from any thread and from a signal handler.
void WakeFrameLoop();

// The next pass visits every object (main thread only): after a settings reload, so that objects that
// follow a setting see it within that pass.
void RequestPassOfEveryObject();

// Socket registration for TervanSocketWatch; false (and nothing registered) while no wait is open.
bool WatchFrameLoopSocket(aSocketHandle handle, void* watch, bool wantRead, bool wantWrite);
void ForgetFrameLoopSocket(aSocketHandle handle);

// Passes made and waits that ended with nothing to do, since the wait was opened (for the benchmark's
// and the tests' eyes only).
unsigned long long GetFramePassCount();

// Shuts down and deletes every registered object, dead or alive, in registry order; empties the registry.
void ShutdownAllObjects();

