// astring.cpp - shared string storage, the algorithms common to both string classes, and aString.
#include "astring.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "amemory.h"

namespace {

// Code unit that stands for the end of a text; it equals no real unit.
const unsigned kEndOfText = 0x10000;

// Only the 26 ASCII letters fold, so 'A' (65) becomes 97. Any other unit, accented letters and
// kEndOfText included, comes back unchanged and matches only itself.
unsigned FoldCase(unsigned unit)
{
    return (unit >= 'A' && unit <= 'Z') ? unit + ('a' - 'A') : unit;
}

unsigned RaiseCase(unsigned unit)
{
    return (unit >= 'a' && unit <= 'z') ? unit - ('a' - 'A') : unit;
}

// byteCount + extra, refusing sizes that do not fit the 32-bit length fields.
unsigned CheckedSum(unsigned byteCount, unsigned extra)
{
    // The limit is compared by subtraction because the sum itself would wrap: UINT_MAX plus 1
    // would come out as 0 and pass for a tiny buffer.
    if (byteCount > UINT_MAX - extra)
        throw std::bad_alloc();
    return byteCount + extra;
}

} // namespace

// ---- aStringData ----

aStringData* aStringData::Create()
{
    // The new record starts with one reference that belongs to the caller, who must store it or
    // release it.
    aStringData* data = A_NEW aStringData;
    data->m_refCount = 1;
    return data;
}

void aStringData::Release()
{
    // The last holder to let go frees the buffer and then the record itself, so a caller must not
    // use its pointer after Release.
    if (--m_refCount > 0)
        return;
    if (m_buffer)
        TrackedFree(__FILE__, __LINE__, "", aAllocFree, m_buffer);
    m_buffer = nullptr;
    A_DELETE(this);
}

// Moves the text to a new zeroed buffer with one extra unit for the terminator; m_capacity counts
// that unit, m_length does not. It also cuts: with 10 bytes stored and a byteCount of 4, only 4
// are kept.
void aStringData::Reserve(unsigned byteCount, unsigned charSize)
{
    unsigned total = CheckedSum(byteCount, charSize);
    char* fresh = static_cast<char*>(TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, total));
    // Thrown before the old buffer is touched, so the record keeps its text when memory runs out.
    if (!fresh)
        throw std::bad_alloc();
    std::memset(fresh, 0, total);
    if (m_buffer) {
        unsigned keep = m_length < byteCount ? m_length : byteCount;
        std::memcpy(fresh, m_buffer, keep);
        TrackedFree(__FILE__, __LINE__, "", aAllocFree, m_buffer);
        m_length = keep;
    }
    m_buffer = fresh;
    m_capacity = total;
}

void aStringData::Assign(const void* bytes, unsigned byteCount, unsigned charSize)
{
    // The terminator is part of the demand: "abc" in one-byte units needs a capacity of 4, and
    // even an empty text needs one unit.
    if (m_capacity < CheckedSum(byteCount, charSize))
        Reserve(byteCount, charSize);
    // With a count of 0, bytes may be null. The move tolerates overlap, as when a string is
    // assigned the tail of its own text.
    if (byteCount > 0)
        std::memmove(m_buffer, bytes, byteCount);
    SetLength(byteCount, charSize);
}

// Writes the terminator behind the text without checking the room; the caller must already have
// reserved byteCount + charSize bytes.
void aStringData::SetLength(unsigned byteCount, unsigned charSize)
{
    std::memset(m_buffer + byteCount, 0, charSize);
    m_length = byteCount;
}

// ---- aStringBase ----

aStringBase::aStringBase() : m_data(aStringData::Create()) {}

aStringBase::aStringBase(aStringData* data) : m_data(data)
{
    m_data->AddRef();
}

aStringBase::~aStringBase()
{
    if (m_data)
        m_data->Release();
    m_data = nullptr;
}

void aStringBase::Attach(aStringData* data)
{
    if (!data) {
        Clear();
        return;
    }
    // The new reference is taken before the old one is dropped; in the other order, attaching the
    // record already held could free it.
    data->AddRef();
    m_data->Release();
    m_data = data;
}

// Swaps in a fresh record instead of emptying the old one, which other strings may still share.
void aStringBase::Clear()
{
    aStringData* fresh = aStringData::Create();
    m_data->Release();
    m_data = fresh;
}

// Only shortening changes the length; a larger n merely reserves room. "hello" becomes "he" with n
// = 2, but with n = 100 it stays "hello" and its length stays 5.
void aStringBase::SetLength(unsigned n)
{
    unsigned charSize = GetCharSize();
    // Other strings hold this record too, so the change is made on a private copy.
    if (m_data->IsShared()) {
        aStringData* copy = aStringData::Create();
        if (m_data->GetBuffer())
            copy->Assign(m_data->GetBuffer(), m_data->GetLength(), charSize);
        m_data->Release();
        m_data = copy;
    }
    // Guards the multiplication below: with two-byte units, n = 0x80000000 would wrap to 0 bytes
    // and cut the text to nothing.
    if (n > UINT_MAX / charSize)
        throw std::bad_alloc();
    unsigned bytes = n * charSize;
    if (bytes < m_data->GetLength()) {
        m_data->SetLength(bytes, charSize);
        return;
    }
    if (bytes > m_data->GetLength() && m_data->GetCapacity() < CheckedSum(bytes, charSize))
        m_data->Reserve(bytes, charSize);
}

unsigned aStringBase::GetLength() const
{
    return m_data ? m_data->GetLength() / GetCharSize() : 0;
}

bool aStringBase::IsEmpty() const
{
    return !m_data || !m_data->GetBuffer() || m_data->GetLength() == 0;
}

void aStringBase::SetBytes(const void* bytes, unsigned byteCount)
{
    // The new record is filled before the old one is released, so bytes may point into this
    // string's own buffer.
    aStringData* fresh = aStringData::Create();
    fresh->Assign(bytes, byteCount, GetCharSize());
    m_data->Release();
    m_data = fresh;
}

void aStringBase::AssignBytes(const void* bytes, unsigned byteCount)
{
    // A shared record must keep its text for the other holders; an unshared one is overwritten in
    // place, which saves an allocation when the text fits.
    if (m_data->IsShared())
        SetBytes(bytes, byteCount);
    else
        m_data->Assign(bytes, byteCount, GetCharSize());
}

// Discards the current text and returns a zeroed, unshared buffer whose length is already
// byteCount; the caller fills exactly that many bytes. The methods that build their result this
// way read their sources afterwards, so their `out` must be a different string from those sources.
char* aStringBase::MakeRoom(unsigned byteCount)
{
    aStringData* fresh = aStringData::Create();
    fresh->Reserve(byteCount, GetCharSize());
    fresh->SetLength(byteCount, GetCharSize());
    m_data->Release();
    m_data = fresh;
    return fresh->GetBuffer();
}

unsigned aStringBase::UnitAt(unsigned index) const
{
    // The cast keeps high bytes positive: 0xE9 gives 233, where a signed char would turn into a
    // huge unsigned value. The index is not checked here.
    if (GetCharSize() == 1)
        return static_cast<unsigned char>(Bytes()[index]);
    aWideChar unit;
    std::memcpy(&unit, Bytes() + index * sizeof(aWideChar), sizeof(unit));
    return unit;
}

bool aStringBase::UnitsEqual(unsigned a, unsigned b, bool caseSensitive) const
{
    return caseSensitive ? a == b : FoldCase(a) == FoldCase(b);
}

// True when all of `other` matches this text from `position` on.
bool aStringBase::MatchesAt(unsigned position, const aStringBase& other, bool caseSensitive) const
{
    unsigned count = other.GetLength();
    // Compares against the remaining length because position + count could wrap. With length 5,
    // position 4 and count 2, only 1 unit is left, so there is no match.
    if (position > GetLength() || count > GetLength() - position)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        if (!UnitsEqual(UnitAt(position + i), other.UnitAt(i), caseSensitive))
            return false;
    }
    return true;
}

bool aStringBase::InSet(unsigned unit, const aStringBase& set) const
{
    unsigned count = set.GetLength();
    for (unsigned i = 0; i < count; ++i) {
        if (set.UnitAt(i) == unit)
            return true;
    }
    return false;
}

bool aStringBase::CompareText(const aStringBase& other, bool caseSensitive) const
{
    // A string without a buffer and one holding an empty text count as equal.
    if (IsEmpty() && other.IsEmpty())
        return true;
    if (GetLength() != other.GetLength())
        return false;
    return MatchesAt(0, other, caseSensitive);
}

// Returns the character index of the first match, or of the last one when reverse is set. An empty
// search text is never found, which ReplaceInto relies on.
int aStringBase::FindText(const aStringBase& other, bool reverse, bool caseSensitive) const
{
    if (IsEmpty() || other.IsEmpty() || other.GetLength() > GetLength())
        return -1;
    unsigned last = GetLength() - other.GetLength();
    if (reverse) {
        // The test comes before the decrement, so the unsigned index can reach 0 and still end the
        // loop. For "bc" in "abcabc", last is 4, the body first sees p = 4 and matches there; a
        // forward search gives 1.
        for (unsigned p = last + 1; p-- > 0;) {
            if (MatchesAt(p, other, caseSensitive))
                return static_cast<int>(p);
        }
        return -1;
    }
    for (unsigned p = 0; p <= last; ++p) {
        if (MatchesAt(p, other, caseSensitive))
            return static_cast<int>(p);
    }
    return -1;
}

// Wildcard match of the whole text: "*" any run, "?" any one character. A failed attempt after
// a "*" restarts one text character further on.
bool aStringBase::MatchText(const aStringBase& pattern, bool caseSensitive) const
{
    const unsigned textLength = IsEmpty() ? 0 : GetLength();
    const unsigned patternLength = pattern.IsEmpty() ? 0 : pattern.GetLength();
    // Reading past the pattern yields a unit that equals nothing, so the loops below need no
    // bounds check of their own.
    auto patternUnit = [&](unsigned i) { return i < patternLength ? pattern.UnitAt(i) : kEndOfText; };
    auto fits = [&](unsigned p, unsigned t) {
        unsigned unit = patternUnit(p);
        return unit == '?' || UnitsEqual(unit, UnitAt(t), caseSensitive);
    };

    unsigned t = 0;
    unsigned p = 0;
    // Up to the first "*" every unit has to fit, and a misfit is final because no "*" can absorb
    // it. Pattern "ab" fails on "abc" here, since 'c' meets the end of the pattern.
    while (t < textLength && patternUnit(p) != '*') {
        if (!fits(p, t))
            return false;
        ++t;
        ++p;
    }

    // Only the latest "*" is remembered. Pattern "*ab" on "aab": the star sets both restarts to 1,
    // 'a' fits, then 'a' against 'b' fails. The match resumes at pattern 1 and text 1, where "ab"
    // fits to the end.
    unsigned patternRestart = 0;
    unsigned textRestart = 0;
    while (t < textLength) {
        if (patternUnit(p) == '*') {
            // A "*" at the end of the pattern takes whatever text is left.
            if (++p == patternLength)
                return true;
            patternRestart = p;
            textRestart = t + 1;
        } else if (fits(p, t)) {
            ++t;
            ++p;
        } else {
            p = patternRestart;
            t = textRestart++;
        }
    }

    // The text is used up; remaining stars match an empty run, so "ab*" accepts "ab". Anything
    // else left in the pattern means no match.
    while (patternUnit(p) == '*')
        ++p;
    return p == patternLength;
}

void aStringBase::InsertInto(aStringBase& out, const aStringBase& text, unsigned position) const
{
    // The sizes of both texts are computed with this string's unit size, so text and out must use
    // the same one.
    const unsigned charSize = GetCharSize();
    const unsigned length = GetLength();
    const unsigned textLength = text.GetLength();
    // A position past the end appends.
    if (position > length)
        position = length;
    unsigned headBytes = position * charSize;
    unsigned textBytes = textLength * charSize;
    unsigned tailBytes = (length - position) * charSize;
    char* buffer = out.MakeRoom(CheckedSum(CheckedSum(headBytes, textBytes), tailBytes));
    if (headBytes)
        std::memcpy(buffer, Bytes(), headBytes);
    if (textBytes)
        std::memcpy(buffer + headBytes, text.Bytes(), textBytes);
    if (tailBytes)
        std::memcpy(buffer + headBytes + textBytes, Bytes() + headBytes, tailBytes);
}

// Characters from start on; a count of 0, or one that runs past the end, takes the rest.
void aStringBase::MidInto(aStringBase& out, unsigned start, unsigned count) const
{
    const unsigned length = GetLength();
    // A start at or past the end gives an empty text, not an error.
    if (start >= length) {
        out.SetBytes(nullptr, 0);
        return;
    }
    unsigned rest = length - start;
    // For "hello", start 1 and count 3 give "ell", while start 3 and count 0 give "lo".
    if (count == 0 || count > rest)
        count = rest;
    const unsigned charSize = GetCharSize();
    out.SetBytes(Bytes() + start * charSize, count * charSize);
}

// Every occurrence, left to right without overlap, is replaced; the result is measured first so
// that it is built in one exact-fit buffer.
void aStringBase::ReplaceInto(aStringBase& out, const aStringBase& find, const aStringBase& with,
                              bool caseSensitive) const
{
    // Without a match, out simply shares this record. An empty search text also ends here, so
    // findLength is at least 1 below and both loops advance.
    if (FindText(find, false, caseSensitive) < 0) {
        out.Attach(m_data);
        return;
    }
    const unsigned charSize = GetCharSize();
    const unsigned length = GetLength();
    const unsigned findLength = find.GetLength();
    const unsigned withBytes = with.GetLength() * charSize;

    // Replacing "X" by "--" in "aXbX" measures 1 + 2 + 1 + 2 = 6 bytes in one-byte units.
    unsigned resultBytes = 0;
    for (unsigned i = 0; i < length;) {
        if (MatchesAt(i, find, caseSensitive)) {
            resultBytes = CheckedSum(resultBytes, withBytes);
            i += findLength;
        } else {
            resultBytes = CheckedSum(resultBytes, charSize);
            ++i;
        }
    }

    char* buffer = out.MakeRoom(resultBytes);
    unsigned written = 0;
    // This pass must take the same decisions as the measuring one, or it would write past the
    // buffer or leave part of it zero.
    for (unsigned i = 0; i < length;) {
        if (MatchesAt(i, find, caseSensitive)) {
            if (withBytes)
                std::memcpy(buffer + written, with.Bytes(), withBytes);
            written += withBytes;
            i += findLength;
        } else {
            std::memcpy(buffer + written, Bytes() + i * charSize, charSize);
            written += charSize;
            ++i;
        }
    }
}

void aStringBase::TrimInto(aStringBase& out, const aStringBase& set, int mode) const
{
    // Bit 1 of mode trims the start and bit 2 the end; with neither, out shares this record.
    if (IsEmpty() || (mode & 3) == 0) {
        out.Attach(m_data);
        return;
    }
    unsigned start = 0;
    unsigned end = GetLength();
    if (mode & 1) {
        // The start < end test stops the scan when every character is in the set, which leaves an
        // empty text. "  hi " trimmed of spaces with mode 3 gives start 2 and end 4.
        while (start < end && InSet(UnitAt(start), set))
            ++start;
    }
    if (mode & 2) {
        while (end > start && InSet(UnitAt(end - 1), set))
            --end;
    }
    const unsigned charSize = GetCharSize();
    out.SetBytes(Bytes() + start * charSize, (end - start) * charSize);
}

void aStringBase::ChangeCaseInto(aStringBase& out, bool upper) const
{
    if (IsEmpty()) {
        out.Attach(m_data);
        return;
    }
    const unsigned charSize = GetCharSize();
    const unsigned length = GetLength();
    char* buffer = out.MakeRoom(length * charSize);
    std::memcpy(buffer, Bytes(), length * charSize);
    for (unsigned i = 0; i < length; ++i) {
        unsigned unit = UnitAt(i);
        unit = upper ? RaiseCase(unit) : FoldCase(unit);
        if (charSize == 1) {
            buffer[i] = static_cast<char>(unit);
        } else {
            aWideChar wide = static_cast<aWideChar>(unit);
            std::memcpy(buffer + i * charSize, &wide, sizeof(wide));
        }
    }
}

// ---- aString ----

aString::aString()
{
    // Assigning zero bytes creates a buffer holding just the terminator, so a default string has a
    // readable empty text.
    AssignBytes(nullptr, 0);
}

aString::aString(const char* text)
{
    if (text)
        AssignBytes(text, static_cast<unsigned>(std::strlen(text)));
}

// Unlike the default constructor, this assigns nothing; a null pointer given to the other
// constructors ends the same way.
aString::aString(std::nullptr_t) {}

aString::aString(const char* bytes, unsigned length)
{
    // The length is taken as given, so the text may contain zero bytes.
    if (bytes)
        AssignBytes(bytes, length);
}

aString::aString(char character)
{
    AssignBytes(&character, 1);
}

aString::aString(int value)
{
    Printf("%d", value);
}

aString::aString(double value)
{
    // "%f" writes six decimals, so 1.5 becomes "1.500000".
    Printf("%f", value);
}

// Code units above 0xFF have no byte of their own and become '?'.
aString::aString(const aWideChar* text)
{
    if (!text)
        return;
    unsigned length = 0;
    while (text[length])
        ++length;
    char* buffer = MakeRoom(length);
    for (unsigned i = 0; i < length; ++i)
        buffer[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
}

aString::aString(const aWideString& text)
{
    if (!text.GetBuffer())
        return;
    const aWideChar* units = text.GetBuffer();
    unsigned length = text.GetLength();
    char* buffer = MakeRoom(length);
    for (unsigned i = 0; i < length; ++i)
        buffer[i] = units[i] <= 0xFF ? static_cast<char>(units[i]) : '?';
}

aString::aString(const aString& other) : aStringBase(other.GetData()) {}

aString& aString::operator=(const aString& other)
{
    Attach(other.GetData());
    return *this;
}

aString& aString::operator=(const char* text)
{
    // A null pointer leaves the current text as it is; it does not clear it.
    if (text)
        AssignBytes(text, static_cast<unsigned>(std::strlen(text)));
    return *this;
}

// strtol rules in base 10, clamped to the 32-bit range.
int aString::ToInt() const
{
    if (IsEmpty())
        return 0;
    // Leading blanks are skipped and parsing stops at the first non-digit, so "12ab" gives 12.
    // "3000000000" fits the wider type and is then clamped to 2147483647.
    long long value = std::strtoll(GetBuffer(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

double aString::ToDouble() const
{
    return IsEmpty() ? 0.0 : std::strtod(GetBuffer(), nullptr);
}

aString& aString::operator+=(const aString& other)
{
    // The joined text is built apart from this string, so appending a string to itself works.
    // Attach adds a reference before the temporary drops its own.
    aString joined = Insert(other, GetLength());
    Attach(joined.GetData());
    return *this;
}

aString aString::operator+(const aString& other) const
{
    return Insert(other, GetLength());
}

aString aString::Insert(const aString& text, unsigned position) const
{
    aString result;
    InsertInto(result, text, position);
    return result;
}

aString aString::Mid(unsigned start, unsigned count) const
{
    aString result;
    MidInto(result, start, count);
    return result;
}

aString aString::Replace(const aString& find, const aString& with, bool caseSensitive) const
{
    aString result;
    ReplaceInto(result, find, with, caseSensitive);
    return result;
}

aString aString::Trim(const aString& set, int mode) const
{
    aString result;
    TrimInto(result, set, mode);
    return result;
}

aString aString::ToLower() const
{
    aString result;
    ChangeCaseInto(result, false);
    return result;
}

aString aString::ToUpper() const
{
    aString result;
    ChangeCaseInto(result, true);
    return result;
}

void aString::Printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintfV(format, arguments);
    va_end(arguments);
}

// Measures the text first, then formats it into a buffer of exactly that size.
void aString::PrintfV(const char* format, va_list arguments)
{
    if (!format)
        return;
    // Formatting consumes an argument list, so measuring works on a copy and leaves the original
    // for the second call.
    va_list measuring;
    va_copy(measuring, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0)
        return;
    // Formatting into a separate string lets the arguments point into this string's own buffer,
    // and a failure leaves the current text unchanged.
    aString result;
    char* buffer = result.MakeRoom(static_cast<unsigned>(length));
    // The extra byte is the terminator that MakeRoom reserves beyond the requested length.
    if (std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, arguments) != length)
        return;
    Attach(result.GetData());
}

aString aString::Format(const char* format, ...)
{
    aString result;
    va_list arguments;
    va_start(arguments, format);
    result.PrintfV(format, arguments);
    va_end(arguments);
    return result;
}

aString operator+(const char* left, const aString& right)
{
    return aString(left) + right;
}
