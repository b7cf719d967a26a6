// Fuzz target: lines from a game server through TervanConnection::HandleGameServerLine, split by the
// relay's line reader. A kept line may only have been shortened (fake ping), and a line that the
// relay passes on without the filter must be one that the filter keeps as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    fuzzsupport::ForEachLine(data, size, [](const char* bytes, unsigned length) {
        aString line(bytes, length);
        const bool needsFilter = TervanConnection::GameServerLineNeedsFilter(bytes, length);
        const bool kept = bench.connection->HandleGameServerLine(line);
        if (kept)
            fuzzsupport::Require(line.GetLength() <= length, "a kept game-server line grew");
        if (!needsFilter)
            fuzzsupport::Require(kept && line.GetLength() == length && std::memcmp(line.GetBuffer(), bytes, length) == 0,
                                 "a line passed on unfiltered is one the filter changes or drops");
    });
    bench.Drain();
    return 0;
}
