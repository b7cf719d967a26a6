// Fuzz target: lines from the chat server through TervanConnection::HandleChatServerLine, split at
// line feeds as the relay splits a batch. The handler never changes a line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    fuzzsupport::ForEachLine(data, size, [](const char* bytes, unsigned length) {
        aString line(bytes, length);
        bench.connection->HandleChatServerLine(line);
        fuzzsupport::Require(line.GetLength() == length && std::memcmp(line.GetBuffer(), bytes, length) == 0,
                             "the chat-server handler changed a line");
    });
    bench.Drain();
    return 0;
}
