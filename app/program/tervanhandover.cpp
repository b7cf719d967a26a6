// tervanhandover.cpp - the hand-over's order of steps: the state out of the relay, the new image, the state back in.
#include "tervanhandover.h"

#include <algorithm>
#include <cstdio>

#include "amemory.h"
#include "asocket.h"
#include "avector.h"
#include "tervanadopt.h"
#include "tervanconnection.h"
#include "tervanconnectionstate.h"
#include "tervanconsolewriter.h"
#include "tervancrashstore.h"
#include "tervanhandoverplatform.h"
#include "tervanlistener.h"
#include "tervanlog.h"
#include "tervanlogfilewriter.h"
#include "tervanregistry.h"

namespace {

// The state names exactly the sockets that were handed over, each once, and each is a socket.
bool CheckHandles(const TervanRelayState& state, std::vector<TervanStateHandle> handed, std::string& why)
{
    std::vector<TervanStateHandle> named = state.Handles();
    std::sort(named.begin(), named.end());
    std::sort(handed.begin(), handed.end());
    if (std::adjacent_find(named.begin(), named.end()) != named.end()) {
        why = "the state names a socket twice";
        return false;
    }
    if (named != handed) {
        why = "the state does not name the sockets that were handed over";
        return false;
    }
    for (TervanStateHandle handle : named) {
        if (!IsHandedSocket(handle)) {
            why = "descriptor " + std::to_string(handle) + " is not a socket";
            return false;
        }
    }
    return true;
}

void Refuse(const std::vector<TervanStateHandle>& handles, const std::string& why)
{
    LogMessage("Error: Unable to take over from the previous program: %s; its %u sockets are closed and the "
               "ports opened anew.",
               why.c_str(), static_cast<unsigned>(handles.size()));
    for (TervanStateHandle handle : handles)
        CloseHandedSocket(handle);
}

void Adopt(const TervanRelayState& state)
{
    AdoptListening(state);
    for (const TervanConnectionState& saved : state.connections)
        AdoptConnection(saved);
    LogMessage("Took over %u game servers from the previous program.",
               static_cast<unsigned>(state.connections.size()));
}

} // namespace

void TakeOverFromPreviousProgram()
{
    PrepareHandOverRequests();
    std::string bytes;
    std::vector<TervanStateHandle> handles;
    std::string why;
    switch (FindPreviousState(bytes, handles, why)) {
    case TervanPreviousState::None:
        return;
    case TervanPreviousState::Broken:
        Refuse(handles, why);
        return;
    case TervanPreviousState::Found:
        break;
    }
    // Everything is checked before anything is taken: a state is taken over whole or not at all.
    TervanRelayState state;
    if (!ReadRelayState(bytes.data(), bytes.size(), state, why) || !CheckHandles(state, handles, why)) {
        Refuse(handles, why);
        return;
    }
    Adopt(state);
}

void HandOverIfRequested()
{
    if (!TakeHandOverRequest())
        return;
    const std::string& path = HandOverProgramPath();
    TervanRelayState state;
    if (g_listener)
        g_listener->ExportState(state);
    for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object)) {
        TervanConnection* connection = object->AsConnection();
        // One that is leaving is not carried: its sockets close with this image, as they would
        // have in its next pass.
        if (!connection || connection->IsDead())
            continue;
        state.connections.emplace_back();
        connection->ExportState(state.connections.back());
    }
    // The new image stores its sockets anew; should it not start, the next pass stores them again.
    EmptyCrashStore();
    LogMessage("Handing over to %s (%u game servers).", path.c_str(), static_cast<unsigned>(state.connections.size()));
    FlushLogRepeats();
    // Every line logged so far reaches the console and Tervan.log before the image is replaced.
    StopLogFileWriter();
    StopConsoleWriter();
    std::fflush(stdout);
    const std::string why = RunProgramWithState(WriteRelayState(state), state.Handles());
    StartConsoleWriter();
    StartLogFileWriter();
    LogMessage("Error: Unable to hand over to %s: %s; this program goes on serving.", path.c_str(), why.c_str());
}
