// atreeconfig.cpp - line-by-line parser of the tree configuration format into the configuration store.
#include "atreeconfig.h"

#include "aconfignodeindex.h"
#include "atextfile.h"

namespace {

const aWideChar kLineTrim[] = u"\t\r\n ";

// Characters [start, end) of text; empty when the range is empty (Mid takes a count of 0 as "to the end").
aWideString Slice(const aWideString& text, unsigned start, unsigned end)
{
    if (end <= start)
        return aWideString();
    return text.Mid(start, end - start);
}

aWideChar CharAt(const aWideString& text, unsigned position)
{
    return text.GetBuffer()[position];
}

bool StartsWith(const aWideString& text, const aWideChar* prefix)
{
    unsigned length = text.GetLength();
    unsigned i = 0;
    for (; prefix[i]; ++i)
        if (i >= length || CharAt(text, i) != prefix[i])
            return false;
    return true;
}

bool EndsWith(const aWideString& text, const aWideChar* suffix)
{
    unsigned suffixLength = 0;
    while (suffix[suffixLength])
        ++suffixLength;
    unsigned length = text.GetLength();
    if (suffixLength > length)
        return false;
    for (unsigned i = 0; i < suffixLength; ++i)
        if (CharAt(text, length - suffixLength + i) != suffix[i])
            return false;
    return true;
}

bool IsLoneBrace(const aWideString& line)
{
    return line.GetLength() == 1 && CharAt(line, 0) == u'{';
}

// Whole-line comments: ";", "#" or "//" at the start.
bool IsCommentLine(const aWideString& line)
{
    aWideChar first = CharAt(line, 0);
    return first == u';' || first == u'#' || StartsWith(line, u"//");
}

int FindBlank(const aWideString& text, bool last)
{
    return text.Find(aWideString(u" "), last);
}

// Position of the first tab or blank, or -1.
int FindSeparator(const aWideString& text)
{
    int blank = text.Find(aWideString(u" "));
    int tab = text.Find(aWideString(u"\t"));
    if (blank < 0)
        return tab;
    if (tab < 0)
        return blank;
    return blank < tab ? blank : tab;
}

// Header on the line before a lone brace: name up to the first blank, the rest (leading tabs and
// blanks removed) is the value, kept as written otherwise.
void SplitBraceAloneHeader(const aWideString& header, aWideString& name, aWideString& value)
{
    int blank = FindBlank(header, false);
    if (blank < 0) {
        name = header;
        value = aWideString();
        return;
    }
    unsigned at = static_cast<unsigned>(blank);
    name = Slice(header, 0, at);
    value = Slice(header, at + 1, header.GetLength()).Trim(aWideString(u"\t "), 1);
}

// Header ending with the opening brace: name up to the first blank; the value drops everything
// from its last inner blank on (a blank-separated brace), then braces, quotes and blanks around it.
void SplitInlineHeader(const aWideString& header, aWideString& name, aWideString& value)
{
    int blank = FindBlank(header, false);
    if (blank < 0) {
        name = header;
        value = aWideString();
        return;
    }
    unsigned at = static_cast<unsigned>(blank);
    name = Slice(header, 0, at);
    aWideString rest = Slice(header, at + 1, header.GetLength());
    int lastBlank = FindBlank(rest, true);
    if (lastBlank > 0)
        rest = Slice(rest, 0, static_cast<unsigned>(lastBlank));
    value = rest.Trim(aWideString(u"{\" "), 3).Trim(aWideString(u";\""), 2);
}

// Key line: name up to the first tab or blank, the rest is the value. The split position is found
// in the line with its quotes and semicolons stripped but applied to the line itself.
void SplitKeyLine(const aWideString& line, aWideString& name, aWideString& value)
{
    aWideString key = line.Trim(aWideString(u";"), 2).Trim(aWideString(u"\""), 3).Trim(aWideString(u"\";"), 2);
    int separator = FindSeparator(key);
    if (separator < 0) {
        name = key;
        value = aWideString();
        return;
    }
    unsigned at = static_cast<unsigned>(separator);
    name = Slice(key, 0, at);
    value = Slice(line, at, line.GetLength()).Trim(aWideString(u"\t \""), 3).Trim(aWideString(u";\""), 2);
}

} // namespace

struct aTreeConfig::ParseState {
    aString fileName;
    aConfigNode* section = nullptr; // parent of new nodes; null at the top level
    int sectionDepth = 0;
    int commentDepth = 0;
    unsigned lineNumber = 0;
    unsigned lineCount = 0;
    aConfigNodeIndex nodes; // the first node of each parent, name and value: what a section header continues
};

aTreeConfig::aTreeConfig(const aString& fileName)
{
    if (!fileName.IsEmpty())
        Load(fileName);
}

bool aTreeConfig::IsLoaded() const
{
    return m_file && m_file->IsLoaded();
}

bool aTreeConfig::Load(const aString& fileName)
{
    m_errors.Clear();
    DeleteNodes();
    DeleteFile();
    m_complete = false;

    m_file = aTextFile::Create(fileName);
    if (!m_file->IsLoaded())
        return true; // a missing file is not an error: the store stays empty

    // A last line without a line feed (as some editors save) is a line of the file all the same.
    if (!m_file->GetUnfinishedLine().IsEmpty())
        m_file->AddLine(m_file->GetUnfinishedLine());
    ParseState state;
    state.fileName = fileName;
    state.lineCount = m_file->GetLineCount();
    for (unsigned number = 1; number <= state.lineCount; ++number) {
        state.lineNumber = number;
        ParseLine(state);
    }
    if (state.commentDepth > 0)
        m_errors.Add(aString("Unclosed comment blocked detected.\n"));
    m_complete = state.sectionDepth == 0 && state.commentDepth == 0;
    return !HasErrors();
}

// The first rule that applies handles the line; the order matters.
void aTreeConfig::ParseLine(ParseState& state)
{
    unsigned number = state.lineNumber;
    aWideString line = TrimmedLine(number);
    if (line.IsEmpty())
        return;

    // Block comments nest by lines: "/*" at the start opens, "*/" at the end closes.
    if (StartsWith(line, u"/*"))
        ++state.commentDepth;
    if (EndsWith(line, u"*/")) {
        if (state.commentDepth == 0)
            RecordError(state, "Unclosed comment block found.\n");
        else
            --state.commentDepth;
        return;
    }
    if (state.commentDepth > 0 || IsCommentLine(line))
        return;

    if (number < state.lineCount && RawLineStartsWithBrace(number + 1)) {
        RecordError(state, "Section name must not be blank.\n");
        return;
    }
    if (EndsWith(line, u"};")) {
        CloseSection(state);
        return;
    }

    aWideString name;
    aWideString value;
    if (IsLoneBrace(line) && number != 1) {
        SplitBraceAloneHeader(TrimmedLine(number - 1), name, value);
        OpenSection(state, name, value);
        return;
    }
    if (EndsWith(line, u"{")) {
        SplitInlineHeader(line, name, value);
        OpenSection(state, name, value);
        return;
    }

    // A key line followed by a lone brace is that section's header, not a key.
    if (number == state.lineCount || !IsLoneBrace(TrimmedLine(number + 1)))
        AddKeyLine(state, line);
}

aWideString aTreeConfig::TrimmedLine(unsigned number) const
{
    return aWideString(m_file->GetLine(number)).Trim(aWideString(kLineTrim), 3);
}

bool aTreeConfig::RawLineStartsWithBrace(unsigned number) const
{
    aString raw = m_file->GetLine(number);
    return raw.GetLength() > 0 && raw.GetBuffer()[0] == '{';
}

void aTreeConfig::CloseSection(ParseState& state)
{
    state.section = state.section ? state.section->parent : nullptr;
    if (--state.sectionDepth < 0) {
        RecordError(state, "You can not close an non-existence section.\n");
        state.sectionDepth = 0;
    }
}

void aTreeConfig::OpenSection(ParseState& state, const aWideString& name, const aWideString& value)
{
    ++state.sectionDepth;
    aString narrowName(name);
    aString narrowValue(value);
    // A section written again (same parent, name and value) continues the first one.
    CountVisit();
    aConfigNode* existing = state.nodes.Find(state.section, narrowName, narrowValue);
    state.section = existing ? existing : AddNode(state, name, value);
}

void aTreeConfig::AddKeyLine(ParseState& state, const aWideString& line)
{
    aWideString name;
    aWideString value;
    SplitKeyLine(line, name, value);
    AddNode(state, name, value);
}

aConfigNode* aTreeConfig::AddNode(ParseState& state, const aWideString& name, const aWideString& value)
{
    aConfigNode* node = AppendNode(state.section, aString(name), aString(value));
    // Any earlier equal node, a key line too, is the one a later section header continues.
    if (!state.nodes.Find(node->parent, node->name, node->value))
        state.nodes.Add(node);
    return node;
}

void aTreeConfig::RecordError(const ParseState& state, const char* text)
{
    const char* fileName = state.fileName.GetBuffer();
    m_errors.Add(aString::Format("[%s:%d] %s", fileName ? fileName : "", static_cast<int>(state.lineNumber), text));
}
