// Fuzz target: lines from a game server through TervanConnection::HandleGameServerLine, split at line
// feeds as the relay splits a batch. A kept line may only have been shortened (fake ping).
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && bytes[end] != '\n')
            ++end;
        if (end > start) {
            aString line(bytes + start, static_cast<unsigned>(end - start));
            unsigned before = line.GetLength();
            if (bench.connection->HandleGameServerLine(line))
                fuzzsupport::Require(line.GetLength() <= before, "a kept game-server line grew");
        }
        start = end + 1;
    }
    bench.Drain();
    return 0;
}
