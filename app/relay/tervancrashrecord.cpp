// tervancrashrecord.cpp - the crash record's byte form: its own mark and version around the relay state's bytes.
#include "tervancrashrecord.h"

#include <cstring>

namespace {

// Differs from the hand-over state's mark: the two name sockets in different ways.
const char Mark[8] = {'T', 'E', 'R', 'V', 'C', 'R', 'S', 'H'};
const std::size_t HeaderSize = sizeof(Mark) + 4;

} // namespace

std::string WriteCrashRecord(const TervanRelayState& state)
{
    return WrapCrashRecord(WriteRelayState(state));
}

std::string WrapCrashRecord(const std::string& relayState)
{
    std::string bytes;
    bytes.reserve(HeaderSize + relayState.size());
    bytes.assign(Mark, sizeof(Mark));
    for (unsigned i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((TervanCrashRecordVersion >> (8 * i)) & 0xff));
    return bytes += relayState;
}

bool ReadCrashRecord(const char* data, std::size_t length, TervanRelayState& state, std::string& why)
{
    state = TervanRelayState();
    if (length < HeaderSize || std::memcmp(data, Mark, sizeof(Mark)) != 0) {
        why = "the record is not a crash record";
        return false;
    }
    std::uint32_t version = 0;
    for (unsigned i = 0; i < 4; ++i)
        version |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[sizeof(Mark) + i])) << (8 * i);
    if (version != TervanCrashRecordVersion) {
        why = "the record is of version " + std::to_string(version) + ", this program reads version " +
              std::to_string(TervanCrashRecordVersion) + " only";
        return false;
    }
    return ReadRelayState(data + HeaderSize, length - HeaderSize, state, why);
}
