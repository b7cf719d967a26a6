// atoken.cpp - counting and cutting the tokens of a shared text.
#include "atoken.h"

#include <climits>

#include "amemory.h"

aToken::aToken() : m_data(A_NEW aTokenData) {}

aToken::aToken(const aString& text) : m_data(A_NEW aTokenData)
{
    m_data->text = text;
}

aToken::aToken(const aToken& other) : aBaseClass(other), m_data(other.m_data)
{
    ++m_data->refCount;
}

aToken& aToken::operator=(const aToken& other)
{
    aTokenData* shared = other.m_data; // read first: other may be this token
    ++shared->refCount;
    Release();
    m_data = shared;
    return *this;
}

aToken::~aToken()
{
    Release();
}

void aToken::Release()
{
    if (--m_data->refCount == 0)
        A_DELETE(m_data);
    m_data = nullptr;
}

namespace {

// The first character is never tested, so a separator there does not count; every later run of
// separators counts once, a run at the end included. Stops once `limit` tokens have been counted.
int CountTokensUpTo(const char* text, unsigned length, char separator, int limit)
{
    int count = 1;
    unsigned i = 1;
    while (i < length && count < limit) {
        if (text[i] != separator) {
            ++i;
            continue;
        }
        ++count;
        while (i < length && text[i] == separator)
            ++i;
        ++i; // the character after the run is taken without a test
    }
    return count;
}

// Unlike counting, the cut tests the first character: a leading separator makes token 1 empty. It
// walks no further than the end of the last token asked for.
bool CutTokens(const char* bytes, unsigned length, int first, int count, char separator, unsigned& start,
               unsigned& size)
{
    int number = 1;
    unsigned from = 0;
    unsigned end = length;
    unsigned position = 0;
    while (position < length) {
        if (bytes[position] != separator) {
            ++position;
            continue;
        }
        ++number;
        if (number - first == count) {
            end = position;
            break;
        }
        while (position < length && bytes[position] == separator)
            ++position;
        if (number == first)
            from = position;
    }
    if (end <= from)
        return false;
    start = from;
    size = end - from;
    return true;
}

} // namespace

int aToken::CountTokens(const char* text, unsigned length, char separator)
{
    return CountTokensUpTo(text, length, separator, INT_MAX);
}

int aToken::GetTokenCount(char separator) const
{
    return CountTokens(GetText().GetBuffer(), GetLength(), separator);
}

bool aToken::FindTokens(const char* bytes, unsigned length, int first, int count, char separator, unsigned& start,
                        unsigned& size)
{
    start = 0;
    size = 0;
    if (length == 0)
        return false;
    const int tokenCount = CountTokens(bytes, length, separator);
    if (first == 0 || first > tokenCount)
        return false;
    if (first < 0) {
        first = tokenCount + first + 1;
        if (first <= 0)
            return false;
    }
    return CutTokens(bytes, length, first, count, separator, start, size);
}

// The same token FindTokens gives, counting only as far as the token itself.
bool aToken::FindToken(const char* bytes, unsigned length, int index, char separator, unsigned& start, unsigned& size)
{
    start = 0;
    size = 0;
    if (length == 0 || index < 1 || CountTokensUpTo(bytes, length, separator, index) < index)
        return false;
    return CutTokens(bytes, length, index, 1, separator, start, size);
}

aToken aToken::GetTokens(int first, int count, char separator) const
{
    unsigned start = 0;
    unsigned size = 0;
    if (!FindTokens(GetText().GetBuffer(), GetLength(), first, count, separator, start, size))
        return aToken();
    return aToken(GetText().Mid(start, size));
}
