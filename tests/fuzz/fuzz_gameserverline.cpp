// Fuzz target: lines from a game server through TervanConnection::HandleGameServerLine, split at line
// feeds as the relay splits a batch. A kept line may only have been shortened (fake ping).
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    fuzzsupport::ForEachLine(data, size, [](const char* bytes, unsigned length) {
        aString line(bytes, length);
        if (bench.connection->HandleGameServerLine(line))
            fuzzsupport::Require(line.GetLength() <= length, "a kept game-server line grew");
    });
    bench.Drain();
    return 0;
}
