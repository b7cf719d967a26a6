// Fuzz target: lines from a game server, split by the relay's line reader, through the game-server
// filter and through a connection that acts on its verdict. Every span of the verdict lies inside
// the line; a relayed line is the line itself, or with FakePing its ping figures blanked (one
// character shorter each time); a line the filter does not look into is relayed unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "tervangamelinefilter.h"

namespace {

bool Inside(TervanSpan span, const char* bytes, unsigned length)
{
    return span.length == 0 || (span.text >= bytes && span.text + span.length <= bytes + length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::RelayBench bench;
    fuzzsupport::ForEachLine(data, size, [](const char* bytes, unsigned length) {
        TervanGameLineContext context;
        context.nick = TervanSpan("Alice", 5);
        context.fakePing = true;
        const TervanGameLineVerdict verdict = FilterGameServerLine(TervanSpan(bytes, length), context);
        fuzzsupport::Require(Inside(verdict.value, bytes, length) && Inside(verdict.mapName, bytes, length) &&
                                 Inside(verdict.ping, bytes, length),
                             "a verdict points outside its line");
        std::string relayed;
        AppendRelayedGameLine(TervanSpan(bytes, length), verdict, relayed);
        if (verdict.ping.IsEmpty())
            fuzzsupport::Require(relayed == std::string(bytes, length), "a line without ping figures was changed");
        else
            fuzzsupport::Require(relayed.size() < length, "blanking the ping figures did not shorten the line");
        if (verdict.kind == TervanGameLineVerdict::Kind::Other)
            fuzzsupport::Require(verdict.keep && verdict.ping.IsEmpty(), "a line of no interest was not relayed as is");

        aString line(bytes, length);
        const bool kept = bench.connection->HandleGameServerLine(line);
        fuzzsupport::Require(kept == verdict.keep, "the connection and the filter disagree about a line");
        if (kept)
            fuzzsupport::Require(line.GetLength() <= length, "a kept game-server line grew");
    });
    bench.Drain();
    return 0;
}
