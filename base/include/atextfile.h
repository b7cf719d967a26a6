// atextfile.h - aTextFile: a whole text file loaded at once as lines numbered from 1.
#pragma once

#include "afile.h"
#include "astring.h"
#include "astringarray.h"

class aTextFile : public aFile {
public:
    // Not loaded, no lines.
    aTextFile();
    // Loads the file: every line feed ends a line; bytes after the last line feed are not a line.
    // The stream is closed again before the constructor returns.
    explicit aTextFile(const aString& name);
    ~aTextFile() override;

    // A new object that belongs to the caller.
    static aTextFile* Create(const aString& name);

    // Whether the file was loaded.
    bool IsOpen() const override { return m_loaded; }
    bool IsLoaded() const { return m_loaded; }
    // The stream is gone after loading, so there is never an end to report.
    bool IsEof() const override { return false; }

    unsigned GetLineCount() const { return m_lines.GetCount(); }
    // Line n, 1 <= n <= GetLineCount(); not range-checked.
    aString GetLine(unsigned n) const { return m_lines.Get(n - 1); }
    // Empty when there are no lines.
    aString GetFirstLine() const;
    aString GetLastLine() const;

    void AddLine(const aString& text);
    // Inserts before line n; n = 0 does nothing, n above the count appends.
    void InsertLine(const aString& text, unsigned n);
    // n = 0 or above the count does nothing.
    void RemoveLine(unsigned n);

    // Writes every line followed by a line feed to name, or to the loaded name when name is empty;
    // false when the file does not open or a write fails.
    bool Save(const aString& name) const;

private:
    void SplitLines(const aString& text);

    aStringArray m_lines;
    bool m_loaded;
};
