// tervanadopt.cpp - sockets left open by an earlier process become the listener's and the connections' own.
#include "tervanadopt.h"

#include "amemory.h"
#include "asocket.h"
#include "avector.h"
#include "tervanconnection.h"
#include "tervanlistener.h"

namespace {

// Listening and game-server sockets never block the frame loop.
const int PolledMode = aSocketBase::ModePolled;

// Passes the length along, so the copy does not depend on a terminating zero.
aString Copy(const std::string& text)
{
    return aString(text.data(), static_cast<unsigned>(text.size()));
}

} // namespace

// Wraps each saved handle in a socket object with its saved address and builds one listener around
// them all. g_listener is simply overwritten, so an earlier listener must have been dealt with by
// the caller.
void AdoptListening(const TervanRelayState& state)
{
    aVector<aSocketTCP*> listening;
    for (const TervanListeningState& port : state.listening)
        listening.Add(aSocketTCP::Adopt(PolledMode, static_cast<aSocketHandle>(port.socket),
                                        aSocketAddress(Copy(port.ip), port.port), false));
    g_listener = A_NEW TervanListener(listening, state.acceptFailing);
}

TervanConnection* AdoptConnection(const TervanConnectionState& saved)
{
    aSocketTCP* game = aSocketTCP::Adopt(PolledMode, static_cast<aSocketHandle>(saved.socket),
                                         aSocketAddress(Copy(saved.peerIP), saved.peerPort), true);
    // With the link down the saved handle is not looked at, and ImportState gets null for the chat
    // socket.
    aSocketTCP* chat = saved.link.up ? aSocketTCP::Adopt(PolledMode, static_cast<aSocketHandle>(saved.link.socket),
                                                         aSocketAddress(), true)
                                     : nullptr;
    // The order matters: the connection is first made around the game socket and its port, then
    // ImportState fills in the saved state and takes the chat socket.
    TervanConnection* connection = A_NEW TervanConnection(game, saved.port);
    connection->ImportState(saved, chat);
    return connection;
}
