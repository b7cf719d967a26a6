// tervantextspan.cpp - tokens, trimming and numbers of text in place.
#include "tervantextspan.h"

#include <cctype>
#include <climits>

#include "atoken.h"

// Cuts tokens from a line, trims them and reads them as numbers without copying: the spans point
// into the caller's text, which must outlive them. A token not found gives a null, empty span,
// which SpanToInt reads as 0.
TervanSpan FindTokenSpan(TervanSpan line, int first, int count, char separator)
{
    unsigned start = 0;
    unsigned size = 0;
    if (count == 1 && first >= 1) {
        if (!aToken::FindToken(line.text, line.length, first, separator, start, size))
            return TervanSpan();
        return TervanSpan(line.text + start, size);
    }
    // The total is only an upper bound: from token 3 of 5 it still asks for 5.
    if (count < 0)
        count = aToken::CountTokens(line.text, line.length, separator);
    if (!aToken::FindTokens(line.text, line.length, first, count, separator, start, size))
        return TervanSpan();
    return TervanSpan(line.text + start, size);
}

TervanSpan TrimSpanEnd(TervanSpan span, const char* set)
{
    // strchr also matches the set's own terminator, so without the last test zero bytes would be
    // trimmed too.
    while (span.length > 0 && std::strchr(set, span.text[span.length - 1]) && span.text[span.length - 1] != '\0')
        --span.length;
    return span;
}

int SpanToInt(TervanSpan span)
{
    unsigned i = 0;
    while (i < span.length && std::isspace(static_cast<unsigned char>(span.text[i])))
        ++i;
    bool negative = false;
    if (i < span.length && (span.text[i] == '+' || span.text[i] == '-'))
        negative = span.text[i++] == '-';
    long long value = 0;
    for (; i < span.length && span.text[i] >= '0' && span.text[i] <= '9'; ++i) {
        value = value * 10 + (span.text[i] - '0');
        // Stops long before value can overflow, yet lets 2147483648 through, because negated it is
        // exactly INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break; // already out of range either way
    }
    value = negative ? -value : value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
