// tervanadopt.h - listening ports and game servers made around sockets that an earlier process left open.
#pragma once

#include "tervanconnectionstate.h"

class TervanConnection;

// g_listener becomes a listener of the state's listening sockets (each socket field a handle).
void AdoptListening(const TervanRelayState& state);
// A connection around the saved game-server socket; the chat link's socket is taken only when
// saved.link.up. The connection registers itself and owns the sockets from here on.
TervanConnection* AdoptConnection(const TervanConnectionState& saved);
