// tervancrashrecord.h - what a restart after a crash takes back, as the bytes kept in the service manager's store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tervanconnectionstate.h"

// The record holds the relay's state with every socket field naming the socket's number in the
// store (its name is built from it) instead of a handle, which means nothing to the next process.
// Chat links are carried as waiting to reconnect, with no queues or partial lines.
constexpr std::uint32_t TervanCrashRecordVersion = 2;

// A mark, the record's version and its sequence number, then the relay state's own byte form (with its
// checksum). Two records are kept and written by turns, each write numbered one above the last: a
// crash in the middle of a write spoils only that one, and of two good ones the higher is the newer.
std::string WriteCrashRecord(const TervanRelayState& state, std::uint64_t sequence = 0);
// The same around a relay state already in its byte form (WriteRelayState's).
std::string WrapCrashRecord(const std::string& relayState, std::uint64_t sequence);
// False with the reason in why when the bytes are not a record of this version or do not read whole.
// A record of version 1 (before records were numbered) reads as number 0.
bool ReadCrashRecord(const char* data, std::size_t length, TervanRelayState& state, std::string& why,
                     std::uint64_t* sequence = nullptr);
