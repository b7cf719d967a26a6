// tervantextspan.h - comparisons of text in place (pointer and length), with ASCII letters in any case.
#pragma once

#include <cstring>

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
