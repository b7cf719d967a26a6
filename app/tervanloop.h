// tervanloop.h - the frame loop: one pass over the registry, and the final shutdown of every object.
#pragma once

// Calls Frame on every live object in registry order, removes the dead ones, then sleeps 1 ms.
void RunFramePass();

// Shuts down and deletes every registered object, dead or alive, in registry order; empties the registry.
void ShutdownAllObjects();
