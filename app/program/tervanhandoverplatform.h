// tervanhandoverplatform.h - the system calls of a hand-over: the request, the program file, descriptors and the exec.
#pragma once

#include <string>
#include <vector>

#include "tervanconnectionstate.h"

// Notes the program file's path and starts listening for hand-over requests (SIGUSR2). A request
// that came while an earlier image handed over is taken now.
void PrepareHandOverRequests();
// True once for each request.
bool TakeHandOverRequest();
// The program file that a hand-over runs, as found at start-up; empty where there is none.
const std::string& HandOverProgramPath();

enum class TervanPreviousState {
    None,   // started as usual
    Found,  // bytes and handles are filled
    Broken, // handed over, but the state could not be read (why says why); handles are what was handed
};
// What an earlier image of this process left: the state's bytes and the socket handles it handed
// over. Forgets where they came from, so nothing started later sees them.
TervanPreviousState FindPreviousState(std::string& bytes, std::vector<TervanStateHandle>& handles, std::string& why);
bool IsHandedSocket(TervanStateHandle handle);
void CloseHandedSocket(TervanStateHandle handle);

// Runs the program file in this process with the same arguments, the state and the given sockets
// (every other descriptor closes). Returns only when it could not, with the reason; everything is
// as it was then.
std::string RunProgramWithState(const std::string& bytes, const std::vector<TervanStateHandle>& handles);
