// tervancrashstore.h - every socket kept in the service manager's descriptor store, so that the process the
// manager starts after a crash takes the game servers back.
#pragma once

// At start-up, before the ports open, when the service manager passed descriptors back: the
// listening sockets become g_listener's (no port is bound anew), each game server goes on with its
// saved login values, and each chat link is closed and made anew, as after an outage. What cannot be
// used is closed and removed from the store. Logs what was taken back.
void TakeBackAfterCrash();

// At the end of a pass, under a service manager (its notification socket open): stores sockets that
// came, removes those that went and rewrites the record of what a restart takes back. Does nothing
// while nothing changed, and looks at most every CrashStoreIntervalMilliseconds, or after
// CrashStoreSpacingFactor times as long as the last look took, whichever is longer.
void KeepCrashStoreCurrent();
constexpr long long CrashStoreIntervalMilliseconds = 100;
constexpr long long CrashStoreSpacingFactor = 10;
// A connection's part of the record is written again when the connection notes a change of what a
// restart takes back. A look writes at most CrashStoreSendsPerLook parts and removals of sockets
// that went (the rest wait for the next look); the line counts change without a note, so a look
// also writes again up to CrashStoreRefreshesPerLook parts written CrashStoreRefreshLooks looks ago.
constexpr unsigned CrashStoreSendsPerLook = 500;
constexpr unsigned CrashStoreRefreshesPerLook = 256;
constexpr unsigned long long CrashStoreRefreshLooks = 50;

// Removes every socket and the record from the store: at an orderly end, and before a hand-over
// (the new image stores its own). Should the process go on, the next pass stores them again.
void EmptyCrashStore();
