// Fuzz target: lines from the chat server, split by the relay's line reader, through the chat-server
// filter and through a connection that acts on its verdict. Every span of the verdict lies inside
// the line, and the connection never rewrites a chat-server line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"
#include "tervanchatlinefilter.h"

namespace {

bool Inside(TervanSpan span, const char* bytes, unsigned length)
{
    return span.length == 0 || (span.text >= bytes && span.text + span.length <= bytes + length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    const bool gameStarted = size > 0 && (data[0] & 1);
    fuzzsupport::ForEachLine(data, size, [gameStarted](const char* bytes, unsigned length) {
        TervanChatLineContext context;
        context.nick = TervanSpan("Alice", 5);
        context.gameStarted = gameStarted;
        context.ignored = &g_settings->IgnoreList;
        const TervanChatLineVerdict verdict = FilterChatServerLine(TervanSpan(bytes, length), context);
        fuzzsupport::Require(Inside(verdict.sender, bytes, length) && Inside(verdict.fromCommand, bytes, length) &&
                                 Inside(verdict.address, bytes, length),
                             "a verdict points outside its line");

        aString line(bytes, length);
        bench.connection->HandleChatServerLine(line);
        fuzzsupport::Require(line.GetLength() == length && std::memcmp(line.GetBuffer(), bytes, length) == 0,
                             "the chat-server handler changed a line");
    });
    bench.Drain();
    return 0;
}
