// tervancrashrecord.h - what a restart after a crash takes back, as the bytes kept in the service manager's store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tervanconnectionstate.h"

// The record holds the relay's state with every socket field naming the socket's number in the
// store (its name is built from it) instead of a handle, which means nothing to the next process.
// Chat links are carried as waiting to reconnect, with no queues or partial lines.
constexpr std::uint32_t TervanCrashRecordVersion = 1;

// A mark and the record's version, then the relay state's own byte form (with its checksum).
std::string WriteCrashRecord(const TervanRelayState& state);
// The same around a relay state already in its byte form (WriteRelayState's).
std::string WrapCrashRecord(const std::string& relayState);
// False with the reason in why when the bytes are not a record of this version or do not read whole.
bool ReadCrashRecord(const char* data, std::size_t length, TervanRelayState& state, std::string& why);
