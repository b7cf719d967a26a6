// tervandecimal.cpp - a whole decimal number read from the environment's text.
#include "tervandecimal.h"

#include <cerrno>
#include <cstdlib>

bool ParseWholeDecimal(const char* text, long long& value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}
