// Fuzz target: lines from the chat server through TervanConnection::HandleChatServerLine, split at
// line feeds as the relay splits a batch. The handler never changes a line.
#include <cstddef>
#include <cstdint>
#include <cstring>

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
            unsigned length = static_cast<unsigned>(end - start);
            aString line(bytes + start, length);
            bench.connection->HandleChatServerLine(line);
            fuzzsupport::Require(line.GetLength() == length && std::memcmp(line.GetBuffer(), bytes + start, length) == 0,
                                 "the chat-server handler changed a line");
        }
        start = end + 1;
    }
    bench.Drain();
    return 0;
}
