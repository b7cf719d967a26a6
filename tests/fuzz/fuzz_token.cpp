// Fuzz target: the token splitter. The first byte is the separator, the rest the text. Every single
// token is a piece of the text without a separator in it; -1 is the last token.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "atoken.h"
#include "fuzzsupport.h"

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EnterScratchDirectory();
    if (size == 0)
        return 0;
    const char separator = static_cast<char>(data[0]);
    aString text(reinterpret_cast<const char*>(data) + 1, static_cast<unsigned>(size - 1));
    aToken tokens(text);
    const int count = tokens.GetTokenCount(separator);
    Require(count >= 1, "fewer than one token");
    Require(static_cast<unsigned>(count) <= text.GetLength() + 1, "more tokens than characters");

    const int limit = count < 64 ? count : 64;
    for (int index = 1; index <= limit; ++index) {
        aToken token = tokens.GetToken(index, separator);
        Require(token.GetLength() <= text.GetLength(), "a token longer than its text");
        if (token.GetLength() > 0)
            Require(std::memchr(token.GetText().GetBuffer(), separator, token.GetLength()) == nullptr,
                    "a separator inside a token");
        token.ToInt();
        token.ToDouble();
    }
    Require(tokens.GetToken(-1, separator).GetText().Compare(tokens.GetToken(count, separator).GetText(), true),
            "token -1 is not the last one");
    Require(tokens.GetToken(0, separator).GetLength() == 0, "token 0 is not empty");
    Require(tokens.GetToken(count + 1, separator).GetLength() == 0, "a token past the last one");

    for (int first = -2; first <= 3; ++first) {
        for (int length = -1; length <= 3; ++length) {
            aToken piece = tokens.GetTokens(first, length, separator);
            Require(piece.GetLength() <= text.GetLength(), "a token range longer than its text");
        }
    }
    // The relay's use: all tokens from 4 on.
    tokens.GetTokens(4, count, ' ');
    return 0;
}
