// tervanlogformat.cpp - printf-style formatting of log messages with escaped, bounded text arguments.
#include "tervanlogformat.h"

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// FNV-1a over some bytes, continued from `hash`.
unsigned long long Hash(unsigned long long hash, const char* bytes, size_t length)
{
    // An empty range returns the hash unchanged, so a caller that needs a mark between two values
    // has to hash a byte of its own.
    for (size_t i = 0; i < length; ++i) {
        // The cast keeps bytes from 0x80 up at 128 to 255; a signed char would be sign-extended
        // and flip the upper bits of the hash as well.
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

const unsigned long long HashStart = 1469598103934665603ull;

// Takes an unsigned char because a signed one would make the bytes from 0x80 up negative and so
// less than 0x20; those bytes, which UTF-8 text needs, pass.
bool IsControlByte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7f;
}

// One conversion of the format: "%-08.3lld" taken apart.
struct Conversion {
    std::string flags;
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    // Two letters at most and a closing zero, so that IsLength can compare it as a string.
    char length[3] = {0, 0, 0};
    char kind = 0;
};

// Leaves `at` on the first byte after the digits; no digit at all gives 0, so "%.s" has precision
// 0 and shows no text.
int ReadNumber(const char*& at)
{
    int value = 0;
    while (*at >= '0' && *at <= '9') {
        // Once the value has six digits the rest are skipped, so it cannot overflow: 12345678
        // gives 123456.
        if (value < 100000)
            value = value * 10 + (*at - '0');
        ++at;
    }
    return value;
}

// Reads one conversion after its '%'; the '*' width and precision take their arguments here.
void ReadConversion(const char*& at, va_list& arguments, Conversion& conversion)
{
    // The test for the end comes first because strchr also finds the closing zero of its list;
    // without it the loop would run past the end of the format.
    while (*at && std::strchr("-+ #0", *at))
        conversion.flags += *at++;
    if (*at == '*') {
        ++at;
        conversion.width = va_arg(arguments, int);
        // As in printf, a negative '*' width means left-aligned: -8 becomes the flag '-' and width
        // 8.
        if (conversion.width < 0) {
            conversion.flags += '-';
            conversion.width = -conversion.width;
        }
    } else if (*at >= '0' && *at <= '9') {
        conversion.width = ReadNumber(at);
    }
    if (*at == '.') {
        ++at;
        if (*at == '*') {
            ++at;
            conversion.precision = va_arg(arguments, int);
            if (conversion.precision < 0)
                conversion.precision = -1;
        } else {
            conversion.precision = ReadNumber(at);
        }
    }
    unsigned used = 0;
    while (*at && std::strchr("hljztL", *at) && used < 2)
        conversion.length[used++] = *at++;
    // At the end of the format the kind is 0 and `at` stays on the closing zero; Format stops on
    // that.
    conversion.kind = *at ? *at++ : 0;
}

bool IsLength(const Conversion& conversion, const char* length)
{
    return std::strcmp(conversion.length, length) == 0;
}

// The conversion as a format of its own, with the given conversion letters (width and precision
// given as numbers).
std::string ConversionText(const Conversion& conversion, const char* letters)
{
    // A '*' has been replaced by its number by now, so snprintf needs the value alone: "%-*.3lld"
    // with a width of 8 becomes "%-8.3lld".
    std::string text = "%" + conversion.flags;
    if (conversion.width >= 0)
        text += std::to_string(conversion.width);
    if (conversion.precision >= 0)
        text += "." + std::to_string(conversion.precision);
    return text + letters;
}

// Value must be of the type that the conversion text names, since snprintf trusts the text.
template <typename Value>
void AppendFormatted(std::string& out, const std::string& conversionText, Value value)
{
    char buffer[128];
    int needed = std::snprintf(buffer, sizeof(buffer), conversionText.c_str(), value);
    if (needed < 0)
        return;
    // The count leaves out the closing zero, so 127 characters still fit into the buffer and 128
    // take the second pass.
    if (static_cast<size_t>(needed) < sizeof(buffer)) {
        out.append(buffer, static_cast<size_t>(needed));
        return;
    }
    // One byte more for the closing zero that snprintf writes; the append below leaves it out.
    std::string large(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(&large[0], large.size(), conversionText.c_str(), value);
    out.append(large.data(), static_cast<size_t>(needed));
}

// The list comes by reference so that va_arg here moves the caller's list on. The length modifier
// picks the type to read: a wrong one would spoil this value and possibly the arguments after it.
void AppendInteger(std::string& out, const Conversion& conversion, va_list& arguments)
{
    const char kind[2] = {conversion.kind, 0};
    const bool isSigned = conversion.kind == 'd' || conversion.kind == 'i';
    if (IsLength(conversion, "ll")) {
        if (isSigned)
            AppendFormatted(out, ConversionText(conversion, (std::string("ll") + kind).c_str()), va_arg(arguments, long long));
        else
            AppendFormatted(out, ConversionText(conversion, (std::string("ll") + kind).c_str()),
                            va_arg(arguments, unsigned long long));
    } else if (IsLength(conversion, "l")) {
        if (isSigned)
            AppendFormatted(out, ConversionText(conversion, (std::string("l") + kind).c_str()), va_arg(arguments, long));
        else
            AppendFormatted(out, ConversionText(conversion, (std::string("l") + kind).c_str()), va_arg(arguments, unsigned long));
    } else if (IsLength(conversion, "j") || IsLength(conversion, "z") || IsLength(conversion, "t")) {
        // All three are as wide as a pointer on the platforms built for; shown through long long.
        static_assert(sizeof(size_t) <= sizeof(long long) && sizeof(std::intmax_t) <= sizeof(long long),
                      "wide integers fit into long long");
        long long value = 0;
        if (IsLength(conversion, "j"))
            value = static_cast<long long>(va_arg(arguments, std::intmax_t));
        else if (IsLength(conversion, "z"))
            value = static_cast<long long>(va_arg(arguments, size_t));
        else
            value = static_cast<long long>(va_arg(arguments, std::ptrdiff_t));
        if (isSigned)
            AppendFormatted(out, ConversionText(conversion, (std::string("ll") + kind).c_str()), value);
        else
            AppendFormatted(out, ConversionText(conversion, (std::string("ll") + kind).c_str()),
                            static_cast<unsigned long long>(value));
    } else {
        // int and the narrower forms (hh, h) arrive promoted to int.
        std::string letters = std::string(conversion.length) + kind;
        // The letters keep hh or h, so snprintf narrows the promoted value itself: "%hhu" with 300
        // shows 44.
        if (isSigned)
            AppendFormatted(out, ConversionText(conversion, letters.c_str()), va_arg(arguments, int));
        else
            AppendFormatted(out, ConversionText(conversion, letters.c_str()), va_arg(arguments, unsigned));
    }
}

// Pads the text argument to its width as printf would.
void AppendPadded(std::string& out, const Conversion& conversion, const std::string& text)
{
    // The width counts the bytes as shown, escapes included: a tab under "%6s" becomes the four
    // bytes \x09 and gets two spaces in front.
    size_t width = conversion.width > 0 ? static_cast<size_t>(conversion.width) : 0;
    bool left = conversion.flags.find('-') != std::string::npos;
    if (!left && text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
    if (left && text.size() < width)
        out.append(width - text.size(), ' ');
}

void AppendText(TervanLogText& out, const Conversion& conversion, const char* text, bool& sourceTaken)
{
    if (!text)
        text = "(null)";
    size_t length = 0;
    if (conversion.precision >= 0) {
        // With a precision the text need not end in a zero byte, so strlen must not be used on it.
        const void* end = std::memchr(text, 0, static_cast<size_t>(conversion.precision));
        length = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : static_cast<size_t>(conversion.precision);
    } else {
        length = std::strlen(text);
    }
    if (!sourceTaken) {
        // Hashes the bytes as they came, before escaping and cutting, so that long texts with the
        // same first 400 bytes stay different sources. It continues from the numbers already
        // hashed; 0 means that there were none.
        out.source = Hash(out.source ? out.source : HashStart, text, length);
        sourceTaken = true;
    }
    std::string shown;
    TervanLogFormat::AppendPeerText(shown, text, length);
    AppendPadded(out.text, conversion, shown);
}

void AppendConversion(TervanLogText& out, const Conversion& conversion, va_list& arguments, bool& sourceTaken)
{
    switch (conversion.kind) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
        // Remembers where the number starts, so that its text can be hashed exactly as shown, with
        // padding.
        const size_t before = out.text.size();
        AppendInteger(out.text, conversion, arguments);
        // The numbers up to the first text are part of the source: "port 4005" and "port 4006" are
        // two sources of one message. Each ends in a zero byte, so that 1 and 23 differ from 12 and 3.
        if (!sourceTaken)
            out.source = Hash(Hash(out.source ? out.source : HashStart, out.text.data() + before, out.text.size() - before),
                              "", 1);
        return;
    }
    // The character does not count towards the source, and neither do pointers and floating-point
    // values. A zero byte shows as \x00, because its length is given.
    case 'c': {
        char byte = static_cast<char>(va_arg(arguments, int));
        std::string shown;
        TervanLogFormat::AppendPeerText(shown, &byte, 1);
        AppendPadded(out.text, conversion, shown);
        return;
    }
    case 's':
        // The argument is taken although it is not shown, so that the next conversion reads its
        // own.
        if (IsLength(conversion, "l")) {
            va_arg(arguments, const void*); // wide text is not written by this program's messages
            out.text += "(wide text)";
            return;
        }
        AppendText(out, conversion, va_arg(arguments, const char*), sourceTaken);
        return;
    case 'p':
        AppendFormatted(out.text, ConversionText(conversion, "p"), va_arg(arguments, void*));
        return;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        const char kind[2] = {conversion.kind, 0};
        if (IsLength(conversion, "L"))
            AppendFormatted(out.text, ConversionText(conversion, (std::string("L") + kind).c_str()), va_arg(arguments, long double));
        else
            AppendFormatted(out.text, ConversionText(conversion, kind), va_arg(arguments, double));
        return;
    }
    case '%':
        out.text += '%';
        return;
    default:
        return; // an unknown conversion takes no argument and shows nothing
    }
}

} // namespace

void TervanLogFormat::AppendPeerText(std::string& out, const char* text, size_t length)
{
    // The limit counts incoming bytes, not shown ones: 400 control bytes still grow to 1600
    // characters.
    size_t shown = length > PeerTextLimit ? PeerTextLimit : length;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!IsControlByte(byte)) {
            out += static_cast<char>(byte);
            continue;
        }
        // Room for the backslash, the x, two digits and the closing zero.
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned>(byte));
        out += escaped;
    }
    // A text of 401 bytes shows its first 400 and then "... (cut, 401 bytes)".
    if (shown < length)
        out += "... (cut, " + std::to_string(length) + " bytes)";
}

void TervanLogFormat::Format(TervanLogText& out, const char* format, va_list arguments)
{
    // Everything in `out` is set anew, so one object can serve many messages; source stays 0 when
    // the format has neither integers nor text.
    out.text.clear();
    out.source = 0;
    size_t formatLength = std::strlen(format);
    out.message = Hash(HashStart, format, formatLength);

    // The helpers take a va_list by reference. Where va_list is an array type, the parameter is
    // really a pointer and could not be passed on so; the local copy can.
    va_list walk;
    va_copy(walk, arguments);
    bool sourceTaken = false;
    const char* at = format;
    while (*at) {
        const char* percent = std::strchr(at, '%');
        if (!percent) {
            out.text += at;
            break;
        }
        // Copies the program's own text up to the '%' unescaped, line breaks included.
        out.text.append(at, static_cast<size_t>(percent - at));
        at = percent + 1;
        Conversion conversion;
        ReadConversion(at, walk, conversion);
        if (conversion.kind == 0)
            break; // a lone '%' at the end
        AppendConversion(out, conversion, walk, sourceTaken);
    }
    va_end(walk);
}
