// tervanzerobytes.cpp - removing zero bytes from received text.
#include "tervanzerobytes.h"

unsigned RemoveZeroBytes(char* bytes, unsigned length)
{
    unsigned kept = 0;
    for (unsigned i = 0; i < length; ++i) {
        if (bytes[i] != '\0')
            bytes[kept++] = bytes[i];
    }
    return kept;
}
