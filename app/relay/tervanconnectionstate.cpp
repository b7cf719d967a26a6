// tervanconnectionstate.cpp - the byte form of the relay's state: fixed-width numbers, counted strings, a checksum.
#include "tervanconnectionstate.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Eight characters with no terminating zero, so it has to be copied and compared by sizeof, not as
// a C string.
const char Mark[8] = {'T', 'E', 'R', 'V', 'S', 'T', 'A', 'T'};
// 28 bytes: the mark, a 4-byte version, an 8-byte body length and an 8-byte checksum, in the order
// SealRelayState writes them. ReadRelayState takes the body to start right here, so a new header
// field must be added to this sum too.
const std::size_t HeaderSize = sizeof(Mark) + 4 + 8 + 8;
// Far above any real state; a length beyond it is a broken state, not a request for memory.
const std::uint64_t MostItems = 1u << 24;

// FNV-1a over the body: any changed byte changes it.
std::uint64_t Checksum(const char* data, std::size_t length)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < length; ++i) {
        // The cast keeps a char above 0x7f from being sign-extended into the upper 56 bits, which
        // would make the sum depend on whether the platform's char is signed. The multiplication
        // wraps modulo 2^64, as the hash intends.
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

class Writer {
public:
    // Puts the lowest byte first whatever the machine's byte order: 0x1234 in 2 bytes becomes 34
    // 12. Bits above the given width are dropped, so the width must fit the value.
    void Number(std::uint64_t value, unsigned bytes)
    {
        for (unsigned i = 0; i < bytes; ++i)
            m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    void U8(bool value) { Number(value ? 1 : 0, 1); }
    void U16(std::uint16_t value) { Number(value, 2); }
    void U32(std::uint32_t value) { Number(value, 4); }
    // Goes through the unsigned type of the same width, so -1 is written as ff ff ff ff and
    // Reader::I32 turns it back.
    void I32(std::int32_t value) { Number(static_cast<std::uint32_t>(value), 4); }
    void U64(std::uint64_t value) { Number(value, 8); }
    void I64(std::int64_t value) { Number(static_cast<std::uint64_t>(value), 8); }
    // Writes the bit pattern, so a timer comes back exactly as it was. The value must be finite:
    // Reader::Float refuses anything else, and with it the whole state.
    void Float(float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        U32(bits);
    }
    // The length goes first, so the text may hold zeros and line feeds; "ab" takes 8 + 2 bytes.
    void Text(const std::string& text)
    {
        U64(text.size());
        m_bytes += text;
    }
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

// Walks over bytes it does not own, so the buffer must outlive it. Each read returns false on
// failure, which lets callers chain reads with && and stop at the first one that fails.
class Reader {
public:
    Reader(const char* data, std::size_t length)
        : m_data(data)
        , m_left(length)
    {
    }

    bool Number(std::uint64_t& value, unsigned bytes)
    {
        // Checked before anything is touched: a failed read leaves both the value and the position
        // as they were.
        if (m_left < bytes)
            return Fail("the state is cut short");
        value = 0;
        for (unsigned i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_data[i])) << (8 * i);
        m_data += bytes;
        m_left -= bytes;
        return true;
    }
    bool U8(bool& value)
    {
        std::uint64_t number = 0;
        if (!Number(number, 1))
            return false;
        // Stricter than taking any nonzero byte as true, so a reader that has slipped out of step
        // with the layout is more likely to be noticed.
        if (number > 1)
            return Fail("a flag is neither 0 nor 1");
        value = number == 1;
        return true;
    }
    bool U16(std::uint16_t& value) { return Into(value, 2); }
    bool U32(std::uint32_t& value) { return Into(value, 4); }
    bool I32(std::int32_t& value)
    {
        std::uint32_t number = 0;
        if (!U32(number))
            return false;
        value = static_cast<std::int32_t>(number);
        return true;
    }
    bool U64(std::uint64_t& value) { return Number(value, 8); }
    bool I64(std::int64_t& value)
    {
        std::uint64_t number = 0;
        if (!U64(number))
            return false;
        value = static_cast<std::int64_t>(number);
        return true;
    }
    bool Float(float& value)
    {
        std::uint32_t bits = 0;
        if (!U32(bits))
            return false;
        std::memcpy(&value, &bits, sizeof(value));
        // Comparisons with NaN are false and an infinite value does not shrink by subtraction, so
        // a countdown could not run out on either.
        if (!std::isfinite(value))
            return Fail("a timer is not a number");
        return true;
    }
    bool Text(std::string& text)
    {
        std::uint64_t length = 0;
        if (!U64(length))
            return false;
        // Compared in 64 bits before the length is narrowed or used, so a huge length fails here
        // instead of causing an allocation or a read past the end.
        if (length > m_left)
            return Fail("the state is cut short");
        text.assign(m_data, static_cast<std::size_t>(length));
        m_data += length;
        m_left -= static_cast<std::size_t>(length);
        return true;
    }
    bool Count(std::uint64_t& count)
    {
        if (!U64(count))
            return false;
        // The limit itself, 16777216, still passes. ReadLink sizes a vector from the count before
        // it reads the items, so the bound must come first.
        if (count > MostItems)
            return Fail("a count is out of range");
        return true;
    }
    bool Fail(const char* why)
    {
        // Keeps the first reason, the one nearest the cause; the false result lets callers fail
        // and return in one statement.
        if (m_why.empty())
            m_why = why;
        return false;
    }
    std::size_t Left() const { return m_left; }
    const std::string& Why() const { return m_why; }

private:
    // The byte count must equal the width of T, or the cast would cut off bits.
    template <typename T>
    bool Into(T& value, unsigned bytes)
    {
        std::uint64_t number = 0;
        if (!Number(number, bytes))
            return false;
        value = static_cast<T>(number);
        return true;
    }

    const char* m_data;
    std::size_t m_left;
    std::string m_why;
};

// Fields carry no tags, so ReadChannel must take them in this very order. A change of the layout
// needs both functions changed and a new TervanStateVersion. An empty channel takes 23 bytes.
void WriteChannel(Writer& out, const TervanChannelState& channel)
{
    out.Text(channel.reader.held);
    out.Float(channel.reader.heldAge);
    out.U8(channel.reader.skipping);
    out.U8(channel.reader.pendingLines);
    out.Text(channel.queued);
    out.U8(channel.stalled);
}

bool ReadChannel(Reader& in, TervanChannelState& channel)
{
    return in.Text(channel.reader.held) && in.Float(channel.reader.heldAge) && in.U8(channel.reader.skipping) &&
           in.U8(channel.reader.pendingLines) && in.Text(channel.queued) && in.U8(channel.stalled);
}

void WriteLink(Writer& out, const TervanLinkState& link)
{
    out.U8(link.up);
    // Written even when the link is not up, as is the channel below, so the layout does not depend
    // on the flag.
    out.U64(link.socket);
    out.Text(link.host);
    out.U16(link.port);
    out.U32(link.ringPosition);
    out.Float(link.reconnectCountdown);
    out.Float(link.watchdog);
    out.Float(link.keepAliveCountdown);
    out.U64(link.replay.size());
    for (const std::string& line : link.replay)
        out.Text(line);
    out.Text(link.lastTopic);
    WriteChannel(out, link.channel);
}

bool ReadLink(Reader& in, TervanLinkState& link)
{
    std::uint64_t replay = 0;
    if (!(in.U8(link.up) && in.U64(link.socket) && in.Text(link.host) && in.U16(link.port) &&
          in.U32(link.ringPosition) && in.Float(link.reconnectCountdown) && in.Float(link.watchdog) &&
          in.Float(link.keepAliveCountdown) && in.Count(replay)))
        return false;
    // Makes all the lines empty first and then fills them in place. If one fails, the half-filled
    // list stays, and ReadRelayState clears it with the rest of the state.
    link.replay.assign(static_cast<std::size_t>(replay), std::string());
    for (std::string& line : link.replay) {
        if (!in.Text(line))
            return false;
    }
    return in.Text(link.lastTopic) && ReadChannel(in, link.channel);
}

void WriteConnection(Writer& out, const TervanConnectionState& connection)
{
    out.U64(connection.socket);
    out.Text(connection.peerIP);
    out.U16(connection.peerPort);
    out.U16(connection.port);
    out.I32(connection.clientVersion[0]);
    out.I32(connection.clientVersion[1]);
    out.Text(connection.nick);
    out.Text(connection.apgar);
    out.Text(connection.serial);
    out.U8(connection.holdsNick);
    out.Text(connection.gameIP);
    out.Text(connection.mapName);
    out.Text(connection.answers);
    out.Float(connection.startgWaitCountdown);
    out.U8(connection.startgWait);
    out.U8(connection.gameStarted);
    out.I32(connection.linkState);
    out.I64(connection.linkStateAgeMilliseconds);
    out.U64(connection.linesToChatServer);
    out.U64(connection.linesToGameServer);
    out.U64(connection.reconnects);
    out.I32(connection.lastLinkEnd);
    WriteChannel(out, connection.game);
    WriteLink(out, connection.link);
}

// Mirrors WriteConnection field by field; && guarantees the order from left to right. The limits 3
// and 4 below are the last values of LinkState and LinkEnd, so a new enumerator needs them raised,
// or a state that holds it is refused.
bool ReadConnection(Reader& in, TervanConnectionState& connection)
{
    if (!(in.U64(connection.socket) && in.Text(connection.peerIP) && in.U16(connection.peerPort) &&
          in.U16(connection.port) && in.I32(connection.clientVersion[0]) && in.I32(connection.clientVersion[1]) &&
          in.Text(connection.nick) && in.Text(connection.apgar) && in.Text(connection.serial) &&
          in.U8(connection.holdsNick) && in.Text(connection.gameIP) && in.Text(connection.mapName) &&
          in.Text(connection.answers) && in.Float(connection.startgWaitCountdown) && in.U8(connection.startgWait) &&
          in.U8(connection.gameStarted) && in.I32(connection.linkState) &&
          in.I64(connection.linkStateAgeMilliseconds) && in.U64(connection.linesToChatServer) &&
          in.U64(connection.linesToGameServer) && in.U64(connection.reconnects) && in.I32(connection.lastLinkEnd) &&
          ReadChannel(in, connection.game) && ReadLink(in, connection.link)))
        return false;
    // The link states and link ends the relay knows (see TervanConnection).
    if (connection.linkState < 0 || connection.linkState > 3 || connection.lastLinkEnd < 0 ||
        connection.lastLinkEnd > 4)
        return in.Fail("a link state is out of range");
    return true;
}

} // namespace

std::vector<TervanStateHandle> TervanRelayState::Handles() const
{
    std::vector<TervanStateHandle> handles;
    for (const TervanListeningState& port : listening)
        handles.push_back(port.socket);
    for (const TervanConnectionState& connection : connections) {
        handles.push_back(connection.socket);
        // The socket field means something only while the link is up. Two listening ports and
        // three connections, one of them with its link up, give 2 + 3 + 1 = 6 handles.
        if (connection.link.up)
            handles.push_back(connection.link.socket);
    }
    return handles;
}

std::string WriteConnectionBytes(const TervanConnectionState& connection)
{
    Writer out;
    WriteConnection(out, connection);
    // Bytes returns a reference, so without the move the whole buffer would be copied.
    return std::move(out.Bytes());
}

std::string WriteRelayState(const TervanRelayState& state)
{
    std::vector<std::string> bytes;
    // Needed for more than speed: parts keeps pointers to the elements, and a reallocation during
    // the loop would leave them dangling.
    bytes.reserve(state.connections.size());
    std::vector<const std::string*> parts;
    parts.reserve(state.connections.size());
    for (const TervanConnectionState& connection : state.connections) {
        bytes.push_back(WriteConnectionBytes(connection));
        parts.push_back(&bytes.back());
    }
    return SealRelayState(WriteRelayStateBody(state, parts));
}

std::string WriteRelayStateBody(const TervanRelayState& state, const std::vector<const std::string*>& connectionBytes)
{
    std::size_t connectionsSize = 0;
    for (const std::string* part : connectionBytes)
        connectionsSize += part->size();
    Writer body;
    // Only an estimate: 64 bytes for each port's numbers and address, and 64 more for the two
    // counts and the flag.
    body.Bytes().reserve(connectionsSize + 64 * (state.listening.size() + 1));
    body.U64(state.listening.size());
    for (const TervanListeningState& port : state.listening) {
        body.U64(port.socket);
        body.Text(port.ip);
        body.U16(port.port);
    }
    body.U8(state.acceptFailing);
    // The count comes from the parts passed in, so it matches what follows even when
    // state.connections is empty or differs.
    body.U64(connectionBytes.size());
    // Appended raw, without a length: each connection's bytes show their own end when read in
    // order.
    for (const std::string* part : connectionBytes)
        body.Bytes() += *part;
    return std::move(body.Bytes());
}

std::string SealRelayState(const std::string& body)
{
    Writer header;
    header.Bytes().reserve(HeaderSize + body.size());
    header.Bytes().assign(Mark, sizeof(Mark));
    header.U32(TervanStateVersion);
    header.U64(body.size());
    // Covers the body alone; ReadRelayState compares the mark, version and length directly.
    header.U64(Checksum(body.data(), body.size()));
    header.Bytes() += body;
    return std::move(header.Bytes());
}

// On failure the state comes back empty, never half read, and why holds the reason; on success why
// is left alone.
bool ReadRelayState(const char* data, std::size_t length, TervanRelayState& state, std::string& why)
{
    state = TervanRelayState();
    // The length test comes first, so that memcmp and the header reader have their 28 bytes.
    if (length < HeaderSize || std::memcmp(data, Mark, sizeof(Mark)) != 0) {
        why = "the state is not a relay state";
        return false;
    }
    Reader header(data + sizeof(Mark), HeaderSize - sizeof(Mark));
    std::uint32_t version = 0;
    std::uint64_t bodyLength = 0;
    std::uint64_t checksum = 0;
    // The results need no check: these three reads take 4 + 8 + 8 bytes, exactly what the header
    // reader was given.
    header.U32(version);
    header.U64(bodyLength);
    header.U64(checksum);
    // Tested before the length and checksum, so a state of another version is reported as that and
    // not as damaged.
    if (version != TervanStateVersion) {
        why = "the state is of version " + std::to_string(version) + ", this program reads version " +
              std::to_string(TervanStateVersion) + " only";
        return false;
    }
    const char* body = data + HeaderSize;
    // Refuses both missing and extra bytes: with 128 bytes in all, the header must say 100.
    if (bodyLength != length - HeaderSize) {
        why = "the state is not as long as its header says";
        return false;
    }
    if (Checksum(body, static_cast<std::size_t>(bodyLength)) != checksum) {
        why = "the state does not match its checksum";
        return false;
    }

    Reader in(body, static_cast<std::size_t>(bodyLength));
    std::uint64_t count = 0;
    bool read = in.Count(count);
    // Grows one entry at a time and stops at the first failed read, so a count larger than the
    // data costs at most one extra entry.
    for (std::uint64_t i = 0; read && i < count; ++i) {
        TervanListeningState port;
        read = in.U64(port.socket) && in.Text(port.ip) && in.U16(port.port);
        state.listening.push_back(port);
    }
    // The same count variable is used again; if this chain fails early it may keep its old value,
    // but read is then false and the next loop does not start.
    read = read && in.U8(state.acceptFailing) && in.Count(count);
    for (std::uint64_t i = 0; read && i < count; ++i) {
        state.connections.emplace_back();
        read = ReadConnection(in, state.connections.back());
    }
    // Bytes left over mean that writer and reader disagree about the layout, even though the
    // checksum matched.
    if (read && in.Left() != 0)
        read = in.Fail("the state has bytes beyond its end");
    if (!read) {
        why = in.Why();
        state = TervanRelayState();
    }
    return read;
}
