// astring.h - reference-counted, copy-on-write text: 8-bit aString and 16-bit aWideString.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Lets the compiler check printf-style callers; f is the format's argument number, a the first value's.
#if defined(__MINGW32__)
#define A_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define A_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define A_PRINTF_FORMAT(f, a)
#endif

// One 16-bit code unit of a wide string, on every platform.
typedef char16_t aWideChar;

class aString;
class aWideString;

// Shared storage of one text. Lengths and capacities count bytes; the buffer may be null.
class aStringData {
public:
    aStringData() = default;
    aStringData(const aStringData&) = delete;
    aStringData& operator=(const aStringData&) = delete;

    // Makes a record whose creator holds the first reference.
    static aStringData* Create();

    void AddRef() { ++m_refCount; }
    // Drops one reference; the last one frees the buffer and the record.
    void Release();
    bool IsShared() const { return m_refCount >= 2; }

    // New zero-filled buffer of exactly byteCount + charSize bytes, keeping what fits of the old text.
    void Reserve(unsigned byteCount, unsigned charSize);
    // Replaces the text with byteCount bytes (may point into this buffer) plus a terminator.
    void Assign(const void* bytes, unsigned byteCount, unsigned charSize);
    // Sets the length of a text written into the buffer directly and terminates it there.
    // byteCount + charSize must fit in the capacity.
    void SetLength(unsigned byteCount, unsigned charSize);

    char* GetBuffer() const { return m_buffer; }
    unsigned GetLength() const { return m_length; }
    unsigned GetCapacity() const { return m_capacity; }
    int GetRefCount() const { return m_refCount; }

private:
    char* m_buffer = nullptr;
    unsigned m_length = 0;
    unsigned m_capacity = 0;
    int m_refCount = 0;
};

// Owns one reference to an aStringData; the shared algorithms of both string classes live here
// and work on code units of GetCharSize bytes.
class aStringBase {
public:
    aStringBase(const aStringBase&) = delete;
    aStringBase& operator=(const aStringBase&) = delete;
    virtual ~aStringBase();
    virtual unsigned GetCharSize() const = 0;

    aStringData* GetData() const { return m_data; }
    // Takes a reference to data first, then drops the old one (self-assignment safe).
    void Attach(aStringData* data);
    // Swaps the storage for a new, empty record without a buffer.
    void Clear();
    // Cuts the text to n characters, or makes room for n without changing the text.
    void SetLength(unsigned n);

    unsigned GetLength() const;
    bool IsEmpty() const;

protected:
    // Takes a new private record holding nothing (no buffer).
    aStringBase();
    // Shares the given record.
    explicit aStringBase(aStringData* data);

    // Gives this string a private record with the given bytes (the old storage is released).
    void SetBytes(const void* bytes, unsigned byteCount);
    // The same, but in place when the storage is not shared (copy-on-write assignment).
    void AssignBytes(const void* bytes, unsigned byteCount);
    // Gives this string a private record with a zero-filled buffer for byteCount bytes, length
    // byteCount; returns the buffer for the caller to fill.
    char* MakeRoom(unsigned byteCount);
    const char* Bytes() const { return m_data->GetBuffer(); }
    unsigned ByteLength() const { return m_data->GetLength(); }
    unsigned UnitAt(unsigned index) const;

    // Shared algorithms; results go to `out`, which has the same character size as this string.
    bool CompareText(const aStringBase& other, bool caseSensitive) const;
    int FindText(const aStringBase& other, bool reverse, bool caseSensitive) const;
    bool MatchText(const aStringBase& pattern, bool caseSensitive) const;
    void InsertInto(aStringBase& out, const aStringBase& text, unsigned position) const;
    void MidInto(aStringBase& out, unsigned start, unsigned count) const;
    void ReplaceInto(aStringBase& out, const aStringBase& find, const aStringBase& with, bool caseSensitive) const;
    void TrimInto(aStringBase& out, const aStringBase& set, int mode) const;
    void ChangeCaseInto(aStringBase& out, bool upper) const;

private:
    bool UnitsEqual(unsigned a, unsigned b, bool caseSensitive) const;
    bool MatchesAt(unsigned position, const aStringBase& other, bool caseSensitive) const;
    bool InSet(unsigned unit, const aStringBase& set) const;

    aStringData* m_data;
};

// Text of 8-bit characters. operator== ignores ASCII letter case.
class aString : public aStringBase {
public:
    aString();
    aString(const char* text);
    aString(std::nullptr_t);
    // Exactly `length` bytes, which may include zero bytes.
    aString(const char* bytes, unsigned length);
    explicit aString(char character);
    explicit aString(int value);
    explicit aString(double value);
    // Narrows byte for byte; code units above 0xFF become '?'.
    explicit aString(const aWideChar* text);
    explicit aString(const aWideString& text);
    aString(const aString& other);
    aString& operator=(const aString& other);
    // Copies the text in; a null pointer leaves the string unchanged.
    aString& operator=(const char* text);
    ~aString() override = default;

    unsigned GetCharSize() const override { return 1; }
    const char* GetBuffer() const { return Bytes(); }

    int ToInt() const;
    double ToDouble() const;

    bool Compare(const aString& other, bool caseSensitive) const { return CompareText(other, caseSensitive); }
    bool operator==(const aString& other) const { return Compare(other, false); }
    bool operator==(const char* other) const { return Compare(aString(other), false); }
    bool operator!=(const aString& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }
    bool Contains(const aString& other, bool caseSensitive) const { return FindText(other, false, caseSensitive) >= 0; }
    int Find(const aString& other, bool reverse = false) const { return FindText(other, reverse, true); }
    bool Match(const aString& pattern, bool caseSensitive) const { return MatchText(pattern, caseSensitive); }

    aString& operator+=(const aString& other);
    aString operator+(const aString& other) const;
    aString Insert(const aString& text, unsigned position) const;
    aString Left(unsigned count) const { return Mid(0, count); }
    aString Mid(unsigned start, unsigned count = 0) const;
    aString Right(unsigned count) const { return Mid(GetLength() - count, 0); }
    aString Replace(const aString& find, const aString& with, bool caseSensitive) const;
    aString Remove(const aString& find, bool caseSensitive) const { return Replace(find, aString(), caseSensitive); }
    // Mode bit 1 trims the front, bit 2 the back.
    aString Trim(const aString& set, int mode = 3) const;
    aString ToLower() const;
    aString ToUpper() const;

    // The text becomes the formatted text; unchanged on a formatting error.
    void Printf(const char* format, ...) A_PRINTF_FORMAT(2, 3);
    void PrintfV(const char* format, va_list arguments);
    // The formatted text; empty on a formatting error.
    static aString Format(const char* format, ...) A_PRINTF_FORMAT(1, 2);
};

aString operator+(const char* left, const aString& right);

// Text of 16-bit code units, the twin of aString. Conversions from and to 8-bit text map each
// byte to the code unit of the same value and back.
class aWideString : public aStringBase {
public:
    aWideString();
    aWideString(const aWideChar* text);
    aWideString(std::nullptr_t);
    aWideString(const aWideChar* units, unsigned length);
    explicit aWideString(aWideChar character);
    explicit aWideString(int value);
    explicit aWideString(double value);
    explicit aWideString(const char* text);
    explicit aWideString(const aString& text);
    aWideString(const aWideString& other);
    aWideString& operator=(const aWideString& other);
    aWideString& operator=(const aWideChar* text);
    ~aWideString() override = default;

    unsigned GetCharSize() const override { return 2; }
    const aWideChar* GetBuffer() const { return reinterpret_cast<const aWideChar*>(Bytes()); }

    int ToInt() const;
    double ToDouble() const;

    bool Compare(const aWideString& other, bool caseSensitive) const { return CompareText(other, caseSensitive); }
    bool operator==(const aWideString& other) const { return Compare(other, false); }
    bool operator==(const aWideChar* other) const { return Compare(aWideString(other), false); }
    bool operator!=(const aWideString& other) const { return !(*this == other); }
    bool operator!=(const aWideChar* other) const { return !(*this == other); }
    bool Contains(const aWideString& other, bool caseSensitive) const { return FindText(other, false, caseSensitive) >= 0; }
    int Find(const aWideString& other, bool reverse = false) const { return FindText(other, reverse, true); }
    bool Match(const aWideString& pattern, bool caseSensitive) const { return MatchText(pattern, caseSensitive); }

    aWideString& operator+=(const aWideString& other);
    aWideString operator+(const aWideString& other) const;
    aWideString Insert(const aWideString& text, unsigned position) const;
    aWideString Left(unsigned count) const { return Mid(0, count); }
    aWideString Mid(unsigned start, unsigned count = 0) const;
    aWideString Right(unsigned count) const { return Mid(GetLength() - count, 0); }
    aWideString Replace(const aWideString& find, const aWideString& with, bool caseSensitive) const;
    aWideString Remove(const aWideString& find, bool caseSensitive) const { return Replace(find, aWideString(), caseSensitive); }
    aWideString Trim(const aWideString& set, int mode = 3) const;
    aWideString ToLower() const;
    aWideString ToUpper() const;

    // Wide formats are narrowed, formatted with the 8-bit printf rules and widened again: arguments
    // follow those rules (%s takes a char text); wide text arguments (%ls) are not supported, and
    // format code units above 0xFF become '?'.
    void Printf(const aWideChar* format, ...);
    void PrintfV(const aWideChar* format, va_list arguments);
    static aWideString Format(const aWideChar* format, ...);
};
