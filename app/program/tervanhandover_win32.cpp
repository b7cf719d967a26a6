// tervanhandover_win32.cpp - hand-over on Windows: not supported; a service is stopped and started again there.
#include "tervanhandoverplatform.h"

namespace {

const std::string g_noPath;

} // namespace

// Windows has no signal to ask for a hand-over and no exec that keeps the process.
void PrepareHandOverRequests() {}

bool TakeHandOverRequest()
{
    return false;
}

const std::string& HandOverProgramPath()
{
    return g_noPath;
}

TervanPreviousState FindPreviousState(std::string&, std::vector<TervanStateHandle>&, std::string&)
{
    return TervanPreviousState::None;
}

bool IsHandedSocket(TervanStateHandle)
{
    return false;
}

void CloseHandedSocket(TervanStateHandle) {}

std::string RunProgramWithState(const std::string&, const std::vector<TervanStateHandle>&)
{
    return "a hand-over is not supported on Windows";
}
