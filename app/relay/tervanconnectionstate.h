// tervanconnectionstate.h - the relay's state as plain data, and its byte form, for a hand-over to a new program image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A socket in the state is its system handle: the descriptor that the new image finds open.
using TervanStateHandle = std::uint64_t;

// What a line reader holds between passes.
struct TervanReaderState {
    std::string held;          // a partial line, or whole lines put back for a later pass
    float heldAge = 0.0f;      // frame time the partial line has waited
    bool skipping = false;     // inside a line that is too long
    bool pendingLines = false; // held holds whole lines, not a partial line
};

// One peer's channel: the rest of a line from it and what waits to go to it.
struct TervanChannelState {
    TervanReaderState reader;
    std::string queued;   // bytes the peer has not taken yet, in order
    bool stalled = false; // the last send took nothing
};

// The chat link. Only a link that is up and logged in carries its socket; any other link is carried
// as waiting to reconnect, with everything its next login needs.
struct TervanLinkState {
    bool up = false;
    TervanStateHandle socket = 0; // when up
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t ringPosition = 0;
    float reconnectCountdown = 0.0f;
    float watchdog = 0.0f;
    float keepAliveCountdown = 0.0f;
    std::vector<std::string> replay;
    std::string lastTopic;
    TervanChannelState channel; // when up
};

// One game server's connection.
struct TervanConnectionState {
    TervanStateHandle socket = 0;
    std::string peerIP;
    std::uint16_t peerPort = 0;
    std::uint16_t port = 0; // the listening port it came in on
    std::int32_t clientVersion[2] = {0, 0};
    std::string nick;
    std::string apgar;
    std::string serial;
    bool holdsNick = false;
    std::string gameIP;
    std::string mapName;
    std::string answers;
    float startgWaitCountdown = 0.0f;
    bool startgWait = false;
    bool gameStarted = false;
    std::int32_t linkState = 0;
    std::int64_t linkStateAgeMilliseconds = 0;
    std::uint64_t linesToChatServer = 0;
    std::uint64_t linesToGameServer = 0;
    std::uint64_t reconnects = 0;
    std::int32_t lastLinkEnd = 0;
    TervanChannelState game;
    TervanLinkState link;
};

struct TervanListeningState {
    TervanStateHandle socket = 0;
    std::string ip;
    std::uint16_t port = 0;
};

// Everything a new image takes over.
struct TervanRelayState {
    std::vector<TervanListeningState> listening;
    bool acceptFailing = false;
    std::vector<TervanConnectionState> connections;

    // Every socket handle of the state, listening sockets first, each connection's in order.
    std::vector<TervanStateHandle> Handles() const;
};

// The version of the byte form. An image takes over only a state of its own version.
constexpr std::uint32_t TervanStateVersion = 1;

// The byte form: a header (a mark, the version, the length and a checksum of the body), then the body.
std::string WriteRelayState(const TervanRelayState& state);
// One connection's bytes as they stand in the body, and a body put together from the state's listening
// ports and such bytes (state.connections is not read): a writer that keeps each connection's bytes
// writes only the connections that changed. SealRelayState puts the header before a body; it may run
// on another thread than the one that made the body.
std::string WriteConnectionBytes(const TervanConnectionState& connection);
std::string WriteRelayStateBody(const TervanRelayState& state, const std::vector<const std::string*>& connectionBytes);
std::string SealRelayState(const std::string& body);
// Reads and checks the whole byte form; false with the reason in why when it is not a state of this
// version, is cut short, does not match its checksum or holds values out of range.
bool ReadRelayState(const char* data, std::size_t length, TervanRelayState& state, std::string& why);
