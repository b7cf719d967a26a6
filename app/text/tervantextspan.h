// tervantextspan.h - comparisons of text in place (pointer and length), with ASCII letters in any case.
#pragma once

#include <cstring>
#include <string>

// ASCII letters only, as the string class compares them.
inline char FoldAsciiCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool SameIgnoringCase(const char* a, const char* b, unsigned length)
{
    for (unsigned i = 0; i < length; ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i]))
            return false;
    }
    return true;
}

// The whole text is the word.
inline bool EqualsIgnoringCase(const char* text, unsigned length, const char* word)
{
    const unsigned wordLength = static_cast<unsigned>(std::strlen(word));
    return length == wordLength && SameIgnoringCase(text, word, length);
}

// The text begins with the word.
inline bool StartsWithIgnoringCase(const char* text, unsigned length, const char* word)
{
    const unsigned wordLength = static_cast<unsigned>(std::strlen(word));
    return length >= wordLength && SameIgnoringCase(text, word, wordLength);
}

inline bool ContainsIgnoringCase(const char* text, unsigned length, const char* word)
{
    const unsigned wordLength = static_cast<unsigned>(std::strlen(word));
    for (unsigned at = 0; at + wordLength <= length; ++at) {
        if (SameIgnoringCase(text + at, word, wordLength))
            return true;
    }
    return false;
}

// A word whose length is known when the program is built, so comparing with it measures nothing.
struct TervanWord {
    const char* text;
    unsigned length;
};
template <unsigned N>
constexpr TervanWord Word(const char (&text)[N])
{
    return TervanWord{text, N - 1};
}

// A piece of a line, looked at where it stands; never owns its bytes.
struct TervanSpan {
    const char* text = nullptr;
    unsigned length = 0;

    TervanSpan() = default;
    TervanSpan(const char* at, unsigned size) : text(at), length(size) {}
    bool IsEmpty() const { return length == 0; }
    bool Is(const char* word) const { return EqualsIgnoringCase(text, length, word); }
    bool Is(TervanWord word) const { return length == word.length && SameIgnoringCase(text, word.text, length); }
    bool StartsWith(TervanWord word) const { return length >= word.length && SameIgnoringCase(text, word.text, word.length); }
    bool Is(TervanSpan other) const { return length == other.length && SameIgnoringCase(text, other.text, length); }
    std::string ToString() const { return length ? std::string(text, length) : std::string(); }
};

// Token `first` up to token first + count - 1 (separators between them included), as aToken cuts
// them; empty where aToken gives an empty token. Count -1: through the last token.
TervanSpan FindTokenSpan(TervanSpan line, int first, int count = 1, char separator = ' ');
// The span without the characters of `set` at its end.
TervanSpan TrimSpanEnd(TervanSpan span, const char* set);
// The number at the start of the span as strtoll reads it (leading white space, a sign), limited to
// the range of int; 0 when there is none.
int SpanToInt(TervanSpan span);
