// awidestring.cpp - aWideString, the 16-bit twin of aString over the same shared storage.
#include "astring.h"

#include <cstring>

namespace {

// Counts 16-bit units up to the zero that ends the text, so a surrogate pair counts as two. The
// text must not be null; callers test that first.
unsigned WideLength(const aWideChar* text)
{
    unsigned length = 0;
    while (text[length])
        ++length;
    return length;
}

// Format code units above 0xFF have no byte of their own and become '?'.
aString NarrowFormat(const aWideChar* format)
{
    // A null format becomes a string without a buffer, which is what PrintfV tests for.
    return format ? aString(format) : aString(nullptr);
}

} // namespace

aWideString::aWideString()
{
    AssignBytes(nullptr, 0);
}

aWideString::aWideString(const aWideChar* text)
{
    if (text)
        AssignBytes(text, WideLength(text) * sizeof(aWideChar));
}

// Assigns nothing, where the default constructor assigns zero bytes.
aWideString::aWideString(std::nullptr_t) {}

aWideString::aWideString(const aWideChar* units, unsigned length)
{
    // The length is in code units but the storage counts bytes: 3 units are passed on as 6 bytes.
    if (units)
        AssignBytes(units, length * sizeof(aWideChar));
}

aWideString::aWideString(aWideChar character)
{
    AssignBytes(&character, sizeof(character));
}

aWideString::aWideString(int value) : aWideString(aString(value)) {}

aWideString::aWideString(double value) : aWideString(aString(value)) {}

aWideString::aWideString(const char* text) : aWideString(aString(text)) {}

// Each byte becomes the code unit of the same value.
aWideString::aWideString(const aString& text)
{
    // A source without a buffer leaves this string without one too, rather than making it empty.
    if (!text.GetBuffer())
        return;
    const unsigned length = text.GetLength();
    char* buffer = MakeRoom(length * sizeof(aWideChar));
    const char* bytes = text.GetBuffer();
    for (unsigned i = 0; i < length; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        aWideChar unit = static_cast<unsigned char>(bytes[i]);
        std::memcpy(buffer + i * sizeof(aWideChar), &unit, sizeof(unit));
    }
}

aWideString::aWideString(const aWideString& other) : aStringBase(other.GetData()) {}

aWideString& aWideString::operator=(const aWideString& other)
{
    Attach(other.GetData());
    return *this;
}

aWideString& aWideString::operator=(const aWideChar* text)
{
    // A null pointer leaves the present text as it was.
    if (text)
        AssignBytes(text, WideLength(text) * sizeof(aWideChar));
    return *this;
}

// Numbers are read from the narrowed text; digits and signs are all below 0x80.
int aWideString::ToInt() const
{
    return IsEmpty() ? 0 : aString(*this).ToInt();
}

double aWideString::ToDouble() const
{
    return IsEmpty() ? 0.0 : aString(*this).ToDouble();
}

aWideString& aWideString::operator+=(const aWideString& other)
{
    // The joined text is built apart before it is attached, so a string can be appended to itself.
    aWideString joined = Insert(other, GetLength());
    Attach(joined.GetData());
    return *this;
}

aWideString aWideString::operator+(const aWideString& other) const
{
    return Insert(other, GetLength());
}

aWideString aWideString::Insert(const aWideString& text, unsigned position) const
{
    aWideString result;
    InsertInto(result, text, position);
    return result;
}

aWideString aWideString::Mid(unsigned start, unsigned count) const
{
    aWideString result;
    MidInto(result, start, count);
    return result;
}

aWideString aWideString::Replace(const aWideString& find, const aWideString& with, bool caseSensitive) const
{
    aWideString result;
    ReplaceInto(result, find, with, caseSensitive);
    return result;
}

aWideString aWideString::Trim(const aWideString& set, int mode) const
{
    aWideString result;
    TrimInto(result, set, mode);
    return result;
}

aWideString aWideString::ToLower() const
{
    aWideString result;
    ChangeCaseInto(result, false);
    return result;
}

aWideString aWideString::ToUpper() const
{
    aWideString result;
    ChangeCaseInto(result, true);
    return result;
}

void aWideString::Printf(const aWideChar* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintfV(format, arguments);
    va_end(arguments);
}

// Formats in bytes and widens the result, so no unit of the output is above 0xFF. The arguments go
// to the narrow formatter unconverted. This string changes only at the last step: a null or failed
// format keeps the old text, and an argument may point into it.
void aWideString::PrintfV(const aWideChar* format, va_list arguments)
{
    aString narrowFormat = NarrowFormat(format);
    if (!narrowFormat.GetBuffer())
        return;
    // Starts without a buffer: a successful format always leaves one.
    aString text(nullptr);
    text.PrintfV(narrowFormat.GetBuffer(), arguments);
    if (!text.GetBuffer())
        return;
    aWideString widened(text);
    Attach(widened.GetData());
}

aWideString aWideString::Format(const aWideChar* format, ...)
{
    aWideString result;
    va_list arguments;
    va_start(arguments, format);
    // If formatting fails, the result stays as the default constructor made it.
    result.PrintfV(format, arguments);
    va_end(arguments);
    return result;
}
