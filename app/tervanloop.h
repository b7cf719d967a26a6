// tervanloop.h - the frame loop: one pass over the registry, and the final shutdown of every object.
#pragma once

// Calls Frame on every live object in registry order, removes the dead ones, then sleeps 1 ms.
void RunFramePass();

// Shuts down and deletes every registered object, dead or alive, in registry order; empties the registry.
void ShutdownAllObjects();

// Makes the frame loop's wait return at once; callable from any thread. The loop passes every
// millisecond anyway, so there is nothing to wake yet.
void WakeFrameLoop();
