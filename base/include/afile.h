// afile.h - aFile: one buffered standard I/O stream with the file's name and the last error.
#pragma once

#include <cstdio>

#include "astring.h"

class aFile {
public:
    // No name, closed.
    aFile();
    // Opens the name with a standard I/O mode ("r", "w", "a", ...); an empty name opens nothing.
    aFile(const aString& name, const char* mode);
    aFile(const aFile&) = delete;
    aFile& operator=(const aFile&) = delete;
    virtual ~aFile();

    // A new object that belongs to the caller.
    static aFile* Create(const aString& name, const char* mode);

    virtual bool IsOpen() const;
    // Closes the stream if open; always clears the last error.
    virtual void Close();
    // Open and the stream's end-of-file indicator is set.
    virtual bool IsEof() const;

    const aString& GetName() const { return m_name; }
    int GetError() const { return m_error; }
    bool HasError() const { return m_error != 0; }
    FILE* GetHandle() const { return m_handle; }

    // Whether the name can be opened for reading.
    static bool Exists(const aString& name);
    bool Exists() const { return Exists(m_name); }

    // Reads up to count bytes (0 = the file's size) from the current position into text; false
    // when nothing came, and text is then unchanged.
    bool Read(aString& text, unsigned count);
    // Reads up to count bytes into buffer; the number of bytes read.
    unsigned Read(void* buffer, unsigned count);
    // Reads the whole file, whatever the position, into text and restores the position.
    bool ReadAll(aString& text);
    // Writes count bytes of text (0 = all of it) and flushes; the bytes written, or 0 on failure.
    unsigned Write(const aString& text, unsigned count = 0);
    void Flush();

    // origin: SEEK_SET, SEEK_CUR or SEEK_END.
    void Seek(long long offset, int origin);
    // The position, or -1 when not open.
    long long Tell() const;
    // The size in bytes, or 0 when not open; the position is kept.
    long long GetSize() const;

    // Copies source to target: the source's size, -1 for the same name, -2 when the source does not
    // open, -3 when the target does not open, -4 when reading or writing fails on the way.
    static long long Copy(const aString& source, const aString& target);
    // Both fail without touching anything when the (old) name cannot be opened for reading.
    static bool Rename(const aString& oldName, const aString& newName);
    static bool Remove(const aString& name);

private:
    // The stream's own end-of-file indicator, whatever a derived class answers in IsEof.
    bool StreamAtEnd() const;
    // Records the stream's error indicator as the last error.
    void StoreStreamError();
    // Reads up to count bytes from the current position into a new string.
    unsigned ReadIntoString(aString& text, unsigned count);

    int m_error;
    FILE* m_handle;
    aString m_name;
};
