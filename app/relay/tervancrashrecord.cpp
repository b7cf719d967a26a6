// tervancrashrecord.cpp - the crash record's byte form: its own mark, version and number around the relay state's bytes.
#include "tervancrashrecord.h"

#include <cstring>

namespace {

// Differs from the hand-over state's mark: the two name sockets in different ways.
const char Mark[8] = {'T', 'E', 'R', 'V', 'C', 'R', 'S', 'H'};
// The version ends at 8 + 4 = 12 and the full header at 12 + 8 = 20; an unnumbered record's state
// starts at 12 already.
const std::size_t VersionEnd = sizeof(Mark) + 4;
const std::size_t HeaderSize = VersionEnd + 8;
const std::uint32_t UnnumberedVersion = 1;

// Lowest byte first, whatever the machine's byte order: 02 01 00 00 gives 258. The caller checks
// the length beforehand and asks for at most 8 bytes. The cast to unsigned char keeps a byte from
// 0x80 up from spreading its sign over the higher bits.
std::uint64_t ReadNumber(const char* data, unsigned bytes)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

void AppendNumber(std::string& bytes, std::uint64_t value, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

std::string WriteCrashRecord(const TervanRelayState& state, std::uint64_t sequence)
{
    return WrapCrashRecord(WriteRelayState(state), sequence);
}

std::string WrapCrashRecord(const std::string& relayState, std::uint64_t sequence)
{
    std::string bytes;
    bytes.reserve(HeaderSize + relayState.size());
    bytes.assign(Mark, sizeof(Mark));
    AppendNumber(bytes, TervanCrashRecordVersion, 4);
    AppendNumber(bytes, sequence, 8);
    return bytes += relayState;
}

bool ReadCrashRecord(const char* data, std::size_t length, TervanRelayState& state, std::string& why,
                     std::uint64_t* sequence)
{
    // Cleared first, so that a record refused below leaves nothing of the caller's earlier state.
    state = TervanRelayState();
    // The length test comes first, as both the mark and the version are read from these 12 bytes.
    if (length < VersionEnd || std::memcmp(data, Mark, sizeof(Mark)) != 0) {
        why = "the record is not a crash record";
        return false;
    }
    const std::uint32_t version = static_cast<std::uint32_t>(ReadNumber(data + sizeof(Mark), 4));
    if (version != TervanCrashRecordVersion && version != UnnumberedVersion) {
        why = "the record is of version " + std::to_string(version) + ", this program reads versions " +
              std::to_string(UnnumberedVersion) + " to " + std::to_string(TervanCrashRecordVersion) + " only";
        return false;
    }
    const std::size_t header = version == UnnumberedVersion ? VersionEnd : HeaderSize;
    // Only a numbered record can fail here, with 12 to 19 bytes.
    if (length < header) {
        why = "the record is not a crash record";
        return false;
    }
    // Set before the state is read, so the number counts only when the whole call returns true.
    if (sequence)
        *sequence = version == UnnumberedVersion ? 0 : ReadNumber(data + VersionEnd, 8);
    return ReadRelayState(data + header, length - header, state, why);
}
