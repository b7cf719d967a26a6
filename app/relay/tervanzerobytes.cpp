// tervanzerobytes.cpp - removing zero bytes from received text.
#include "tervanzerobytes.h"

#include <cstring>

unsigned RemoveZeroBytes(char* bytes, unsigned length)
{
    // Nearly every read holds none: one fast search, and only a read that has one is rewritten.
    const char* first = static_cast<const char*>(std::memchr(bytes, '\0', length));
    if (!first)
        return length;
    unsigned kept = static_cast<unsigned>(first - bytes);
    for (unsigned i = kept + 1; i < length; ++i) {
        if (bytes[i] != '\0')
            bytes[kept++] = bytes[i];
    }
    return kept;
}
