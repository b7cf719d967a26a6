// Fuzz target: lines from the chat server through TervanConnection::HandleChatServerLine, split by the
// relay's line reader. The handler never changes a line, and a line that the relay passes on without
// the filter must be one that the filter keeps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    fuzzsupport::ForEachLine(data, size, [](const char* bytes, unsigned length) {
        aString line(bytes, length);
        const bool needsFilter = bench.connection->ChatServerLineNeedsFilter(bytes, length);
        const bool kept = bench.connection->HandleChatServerLine(line);
        fuzzsupport::Require(kept || needsFilter, "a line passed on unfiltered is one the filter drops");
        fuzzsupport::Require(line.GetLength() == length && std::memcmp(line.GetBuffer(), bytes, length) == 0,
                             "the chat-server handler changed a line");
    });
    bench.Drain();
    return 0;
}
