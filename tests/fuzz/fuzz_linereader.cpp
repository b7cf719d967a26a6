// Fuzz target: the relay's line reader, fed random input in random reads. Whatever the cuts, the lines
// that come out are the input's whole lines in order (zero bytes removed, empty lines skipped), each
// line over the limit is reported dropped exactly once, and the text after the last line feed is held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tervanlinereader.h"

namespace {

const std::string Dropped = "<dropped>";

// What the reader must hand out for the whole input, read in one piece.
std::vector<std::string> ExpectedLines(const std::string& text, std::string& held)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t feed = text.find('\n', start);
        if (feed == std::string::npos)
            break;
        size_t length = feed - start;
        if (length > TervanLineReader::PartialLineLimit)
            lines.push_back(Dropped);
        else if (length > 0)
            lines.push_back(text.substr(start, length));
        start = feed + 1;
    }
    held = text.substr(start);
    if (held.size() > TervanLineReader::PartialLineLimit) {
        lines.push_back(Dropped);
        held.clear();
    }
    return lines;
}

// Read sizes from the first bytes of the input; small ones most of the time, now and then a whole batch.
size_t NextReadSize(uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    uint32_t pick = (state >> 16) & 0x7fff;
    if (pick % 8 == 0)
        return TervanLineReader::MaxBatchBytes;
    return 1 + pick % 300;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t state = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    const char* bytes = reinterpret_cast<const char*>(data + 4);
    size -= 4;
    // Long inputs are made of the bytes repeated, so that over-long lines are reached too.
    std::string input(bytes, size);
    if (!input.empty() && (state & 1))
        while (input.size() < TervanLineReader::PartialLineLimit + 2 * TervanLineReader::MaxBatchBytes)
            input += std::string(bytes, size);

    std::string withoutZeros;
    for (char c : input)
        if (c != '\0')
            withoutZeros.push_back(c);
    std::string expectedHeld;
    const std::vector<std::string> expected = ExpectedLines(withoutZeros, expectedHeld);

    TervanLineReader reader;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < input.size()) {
        size_t part = NextReadSize(state);
        if (part > input.size() - at)
            part = input.size() - at;
        reader.Feed(input.data() + at, static_cast<unsigned>(part));
        at += part;
        const char* line = nullptr;
        unsigned length = 0;
        TervanLineReader::Next next;
        while ((next = reader.NextLine(line, length)) != TervanLineReader::Next::End)
            lines.push_back(next == TervanLineReader::Next::TooLong ? Dropped : std::string(line, length));
    }
    fuzzsupport::Require(lines == expected, "lines came out broken, lost, doubled or out of order");

    std::string held;
    reader.TakeHeldLine(held);
    fuzzsupport::Require(held == expectedHeld, "the text after the last line feed was not held as it came");
    return 0;
}
