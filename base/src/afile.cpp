// afile.cpp - aFile over the run-time's buffered standard I/O, with 64-bit positions.
#include "afile.h"

#include <cstdio>

#include "amemory.h"
#include "aplatform.h"

namespace {

// Two less than 2^32: the count plus a terminator still fits in 32 bits.
const unsigned g_maxReadCount = 0xFFFFFFFEu;
// Bytes moved per step by Copy.
const unsigned g_copyChunk = 0x80000u;

unsigned CapReadCount(long long count)
{
    if (count <= 0)
        return 0;
    return count > g_maxReadCount ? g_maxReadCount : static_cast<unsigned>(count);
}

} // namespace

aFile::aFile() : m_error(0), m_handle(nullptr), m_name()
{
}

aFile::aFile(const aString& name, const char* mode) : m_error(0), m_handle(nullptr), m_name()
{
    if (name.IsEmpty())
        return;
    m_name = name;
    if (mode)
        m_handle = aFileOpen(name.GetBuffer(), mode);
}

aFile::~aFile()
{
    aFile::Close();
}

aFile* aFile::Create(const aString& name, const char* mode)
{
    return A_NEW aFile(name, mode);
}

bool aFile::IsOpen() const
{
    return m_handle != nullptr;
}

void aFile::Close()
{
    if (m_handle) {
        fclose(m_handle);
        m_handle = nullptr;
    }
    m_error = 0;
}

bool aFile::IsEof() const
{
    return StreamAtEnd();
}

bool aFile::StreamAtEnd() const
{
    return m_handle && feof(m_handle) != 0;
}

void aFile::StoreStreamError()
{
    m_error = ferror(m_handle);
}

bool aFile::Exists(const aString& name)
{
    aFile probe(name, "r");
    return probe.IsOpen();
}

unsigned aFile::ReadIntoString(aString& text, unsigned count)
{
    // Room for what can still come: no more than the bytes left when the size is known.
    unsigned room = count;
    long long size = GetSize();
    long long position = Tell();
    if (size > 0 && position >= 0) {
        unsigned left = CapReadCount(size - position);
        if (left < room)
            room = left;
    }
    // At the end of the known size, a small room still lets bytes that arrived since then come in.
    if (room == 0)
        room = count < 4096 ? count : 4096;

    aString fresh;
    aStringData* data = fresh.GetData();
    data->Reserve(room, 1);
    size_t got = fread(data->GetBuffer(), 1, room, m_handle);
    if (got == 0)
        return 0;
    data->SetLength(static_cast<unsigned>(got), 1);
    text = fresh;
    return static_cast<unsigned>(got);
}

bool aFile::Read(aString& text, unsigned count)
{
    if (!m_handle)
        return false;
    if (count == 0)
        count = CapReadCount(GetSize());
    if (count > g_maxReadCount)
        count = g_maxReadCount;
    if (count == 0)
        return false;
    return ReadIntoString(text, count) > 0;
}

unsigned aFile::Read(void* buffer, unsigned count)
{
    if (!m_handle)
        return 0;
    m_error = 0;
    if (count == 0 || !buffer)
        return 0;
    size_t got = fread(buffer, 1, count, m_handle);
    if (got < count && !StreamAtEnd())
        StoreStreamError();
    return static_cast<unsigned>(got);
}

bool aFile::ReadAll(aString& text)
{
    if (!m_handle)
        return false;
    long long size = GetSize();
    if (size <= 0)
        return false;
    long long position = Tell();
    Seek(0, SEEK_SET);

    m_error = 0;
    unsigned count = CapReadCount(size);
    aString fresh;
    aStringData* data = fresh.GetData();
    data->Reserve(count, 1);
    size_t got = fread(data->GetBuffer(), 1, count, m_handle);
    // Text-mode line-end translation delivers fewer bytes than the size and then stops at the end of
    // the stream; only a short read that did not reach the end is an error.
    if (got < count && !StreamAtEnd()) {
        StoreStreamError();
        return false;
    }
    data->SetLength(static_cast<unsigned>(got), 1);
    text = fresh;

    Seek(position, SEEK_SET);
    return m_error == 0;
}

unsigned aFile::Write(const aString& text, unsigned count)
{
    if (!m_handle)
        return 0;
    unsigned length = text.GetLength();
    // Never read past the text, whatever count the caller passes.
    if (count == 0 || count > length)
        count = length;
    m_error = 0;
    if (count == 0)
        return 0;
    size_t written = fwrite(text.GetBuffer(), 1, count, m_handle);
    if (written != count) {
        StoreStreamError();
        return 0;
    }
    Flush();
    // Bytes that did not leave the buffer did not reach the file.
    return HasError() ? 0 : count;
}

void aFile::Flush()
{
    if (!m_handle)
        return;
    if (fflush(m_handle) != 0)
        StoreStreamError();
}

void aFile::Seek(long long offset, int origin)
{
    if (!m_handle)
        return;
    m_error = 0;
    if (aFileSeek64(m_handle, offset, origin) != 0)
        StoreStreamError();
}

long long aFile::Tell() const
{
    if (!m_handle)
        return -1;
    return aFileTell64(m_handle);
}

long long aFile::GetSize() const
{
    if (!m_handle)
        return 0;
    long long position = aFileTell64(m_handle);
    aFileSeek64(m_handle, 0, SEEK_END);
    long long size = aFileTell64(m_handle);
    aFileSeek64(m_handle, position, SEEK_SET);
    return size;
}

long long aFile::Copy(const aString& source, const aString& target)
{
    if (source.Compare(target, false))
        return -1;
    // Binary modes: in text mode Windows would turn line feeds into CR LF, drop carriage returns
    // and stop reading at a Ctrl+Z byte, so the copy would differ from its source.
    aFile from(source, "rb");
    if (!from.IsOpen())
        return -2;
    aFile to(target, "wb");
    if (!to.IsOpen())
        return -3;
    while (!from.IsEof()) {
        aString chunk;
        if (!from.Read(chunk, g_copyChunk)) {
            // Nothing came: the end of the file, or a read error that would otherwise repeat forever.
            if (from.IsEof())
                break;
            return -4;
        }
        if (to.Write(chunk) != chunk.GetLength())
            return -4;
    }
    return from.GetSize();
}

bool aFile::Rename(const aString& oldName, const aString& newName)
{
    if (!Exists(oldName))
        return false;
    return rename(oldName.GetBuffer(), newName.IsEmpty() ? "" : newName.GetBuffer()) == 0;
}

bool aFile::Remove(const aString& name)
{
    if (!Exists(name))
        return false;
    return remove(name.GetBuffer()) == 0;
}
