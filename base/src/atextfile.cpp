// atextfile.cpp - aTextFile: loading a file as lines in one read, editing the lines, saving them.
#include "atextfile.h"

#include "amemory.h"

aTextFile::aTextFile() : aFile(), m_lines(), m_loaded(false)
{
}

aTextFile::aTextFile(const aString& name) : aFile(name, "r"), m_lines(), m_loaded(false)
{
    // The stream's own state: this class answers IsOpen with the loaded flag.
    if (!aFile::IsOpen())
        return;
    aString text;
    ReadAll(text);
    SplitLines(text);
    Close();
    m_loaded = true;
}

aTextFile::~aTextFile()
{
    m_lines.Clear();
}

aTextFile* aTextFile::Create(const aString& name)
{
    return A_NEW aTextFile(name);
}

// The lines go into the list in one step: adding them one by one would reallocate the exact-fit
// list per line, which makes loading a long file quadratic.
void aTextFile::SplitLines(const aString& text)
{
    const char* bytes = text.GetBuffer();
    unsigned length = text.GetLength();
    unsigned count = 0;
    for (unsigned i = 0; i < length; ++i)
        count += bytes[i] == '\n' ? 1u : 0u;
    if (count == 0)
        return; // bytes after the last line feed are not a line

    aStringData** records = A_NEW_ARRAY(aStringData*, count);
    unsigned lineStart = 0;
    unsigned filled = 0;
    for (unsigned i = 0; i < length; ++i) {
        if (bytes[i] != '\n')
            continue;
        aString lineText(bytes + lineStart, i - lineStart);
        records[filled] = lineText.GetData();
        records[filled]->AddRef(); // held until the list has its own reference
        ++filled;
        lineStart = i + 1;
    }
    m_lines.AppendRecords(records, count);
    for (unsigned i = 0; i < count; ++i)
        records[i]->Release();
    A_DELETE_ARRAY(records);
}

aString aTextFile::GetFirstLine() const
{
    return m_lines.GetCount() == 0 ? aString() : m_lines.Get(0);
}

aString aTextFile::GetLastLine() const
{
    unsigned count = m_lines.GetCount();
    return count == 0 ? aString() : m_lines.Get(count - 1);
}

void aTextFile::AddLine(const aString& text)
{
    m_lines.Add(text);
}

void aTextFile::InsertLine(const aString& text, unsigned n)
{
    if (n == 0)
        return;
    if (n > m_lines.GetCount())
        m_lines.Add(text);
    else
        m_lines.Insert(n - 1, text);
}

void aTextFile::RemoveLine(unsigned n)
{
    if (n == 0 || n > m_lines.GetCount())
        return;
    m_lines.Remove(n - 1);
}

bool aTextFile::Save(const aString& name) const
{
    aFile target(name.IsEmpty() ? GetName() : name, "w");
    if (!target.IsOpen())
        return false;
    const aString lineEnd("\n");
    bool written = true;
    for (unsigned n = 1; n <= m_lines.GetCount(); ++n) {
        aString line = m_lines.Get(n - 1);
        if (!line.IsEmpty() && target.Write(line) != line.GetLength())
            written = false;
        if (target.Write(lineEnd) != 1)
            written = false;
    }
    return written;
}
