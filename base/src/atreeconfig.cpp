// atreeconfig.cpp - line-by-line parser of the tree configuration format into the configuration store.
#include "atreeconfig.h"

#include <cstring>

#include "aconfignodeindex.h"
#include "afile.h"
#include "amemory.h"

namespace {

using Span = aTreeConfig::Span;


unsigned Length(Span span)
{
    return static_cast<unsigned>(span.end - span.begin);
}

bool IsEmpty(Span span)
{
    return span.begin == span.end;
}

bool InSet(char c, const char* set)
{
    for (; *set; ++set)
        if (*set == c)
            return true;
    return false;
}

// Mode bit 1 trims the front, bit 2 the back.
Span Trim(Span span, const char* set, int mode)
{
    if (mode & 1)
        while (span.begin < span.end && InSet(*span.begin, set))
            ++span.begin;
    if (mode & 2)
        while (span.end > span.begin && InSet(span.end[-1], set))
            --span.end;
    return span;
}

bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A line without the blanks, tabs and line ends around it.
Span TrimLine(Span span)
{
    while (span.begin < span.end && IsLineSpace(*span.begin))
        ++span.begin;
    while (span.end > span.begin && IsLineSpace(span.end[-1]))
        --span.end;
    return span;
}

// [start, end) of the span; empty when the range is empty.
Span Slice(Span span, unsigned start, unsigned end)
{
    if (end <= start)
        return Span{span.begin, span.begin};
    return Span{span.begin + start, span.begin + end};
}

bool StartsWith(Span span, const char* prefix)
{
    size_t length = std::strlen(prefix);
    return Length(span) >= length && std::memcmp(span.begin, prefix, length) == 0;
}

bool EndsWith(Span span, const char* suffix)
{
    size_t length = std::strlen(suffix);
    return Length(span) >= length && std::memcmp(span.end - length, suffix, length) == 0;
}

bool IsLoneBrace(Span line)
{
    return Length(line) == 1 && *line.begin == '{';
}

// A line that closes a section: "}" with any number of semicolons, then nothing but an optional
// comment ("// ..." or a "/* ... */" that ends on the line). ("x };" closes as well, see ParseLine.)
bool IsClosingLine(Span line)
{
    if (IsEmpty(line) || *line.begin != '}')
        return false;
    Span rest = Trim(Trim(Span{line.begin + 1, line.end}, ";", 1), " \t", 1);
    return IsEmpty(rest) || StartsWith(rest, "//") || (Length(rest) >= 4 && StartsWith(rest, "/*") && EndsWith(rest, "*/"));
}

// What a key line holds that looks like a comment but is part of the entry: '/' for "//" outside
// double quotes, ';' for a ";" there that does not end the line, 0 for neither.
char FindCommentMark(Span line)
{
    Span body = Trim(line, "; \t", 2);
    bool quoted = false;
    char mark = 0;
    for (const char* at = body.begin; at < body.end; ++at) {
        if (*at == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (*at == '/' && at + 1 < body.end && at[1] == '/')
            return '/';
        else if (*at == ';')
            mark = ';';
    }
    return mark;
}

// Whole-line comments: ";", "#" or "//" at the start.
bool IsCommentLine(Span line)
{
    return *line.begin == ';' || *line.begin == '#' || StartsWith(line, "//");
}

// Position of the first (or last) blank, or -1.
int FindBlank(Span span, bool last)
{
    unsigned length = Length(span);
    if (last) {
        for (unsigned i = length; i > 0; --i)
            if (span.begin[i - 1] == ' ')
                return static_cast<int>(i - 1);
        return -1;
    }
    for (unsigned i = 0; i < length; ++i)
        if (span.begin[i] == ' ')
            return static_cast<int>(i);
    return -1;
}

// Position of the first tab or blank, or -1.
int FindSeparator(Span span)
{
    for (unsigned i = 0; i < Length(span); ++i)
        if (span.begin[i] == ' ' || span.begin[i] == '\t')
            return static_cast<int>(i);
    return -1;
}

// Header on the line before a lone brace: name up to the first blank, the rest (leading tabs and
// blanks removed) is the value, kept as written otherwise.
void SplitBraceAloneHeader(Span header, Span& name, Span& value)
{
    int blank = FindBlank(header, false);
    if (blank < 0) {
        name = header;
        value = Span{header.end, header.end};
        return;
    }
    unsigned at = static_cast<unsigned>(blank);
    name = Slice(header, 0, at);
    value = Trim(Slice(header, at + 1, Length(header)), "\t ", 1);
}

// Header ending with the opening brace: name up to the first blank; the value drops everything
// from its last inner blank on (a blank-separated brace), then braces, quotes and blanks around it.
void SplitInlineHeader(Span header, Span& name, Span& value)
{
    int blank = FindBlank(header, false);
    if (blank < 0) {
        name = header;
        value = Span{header.end, header.end};
        return;
    }
    unsigned at = static_cast<unsigned>(blank);
    name = Slice(header, 0, at);
    Span rest = Slice(header, at + 1, Length(header));
    int lastBlank = FindBlank(rest, true);
    if (lastBlank > 0)
        rest = Slice(rest, 0, static_cast<unsigned>(lastBlank));
    value = Trim(Trim(rest, "{\" ", 3), ";\"", 2);
}

// Key line: name up to the first tab or blank, the rest is the value. The split position is found
// in the line with its quotes and semicolons stripped but applied to the line itself.
void SplitKeyLine(Span line, Span& name, Span& value)
{
    Span key = Trim(Trim(Trim(line, ";", 2), "\"", 3), "\";", 2);
    int separator = FindSeparator(key);
    if (separator < 0) {
        name = key;
        value = Span{line.end, line.end};
        return;
    }
    unsigned at = static_cast<unsigned>(separator);
    name = Slice(key, 0, at);
    value = Trim(Trim(Slice(line, at, Length(line)), "\t \"", 3), ";\"", 2);
}

} // namespace

struct aTreeConfig::ParseState {
    aString fileName;
    aConfigNode* section = nullptr; // parent of new nodes; null at the top level
    int sectionDepth = 0;
    int commentDepth = 0;
    unsigned commentStart = 0; // the line that opened the outermost comment block still open
    unsigned lineNumber = 0;
    unsigned lineCount = 0;
    const unsigned* lineStarts = nullptr; // offset of each line, and one past the end of the last
    const char* text = nullptr;
    bool full = false; // the store took its last node
    bool counting = false; // a first pass that only counts the entries (key lines and section headers)
    unsigned entries = 0;
    aConfigNodeIndex nodes; // the first node of each parent, name and value: what a section header continues

    // Line n (1-based) without its line feed.
    Span Raw(unsigned n) const { return Span{text + lineStarts[n - 1], text + lineStarts[n] - 1}; }
    Span Trimmed(unsigned n) const { return TrimLine(Raw(n)); }
};

aTreeConfig::aTreeConfig(const aString& fileName)
{
    if (!fileName.IsEmpty())
        Load(fileName);
}

bool aTreeConfig::Load(const aString& fileName)
{
    m_errors.Clear();
    m_faultCount = 0;
    DeleteNodes();
    m_loaded = false;
    m_complete = false;
    m_overNodeLimit = false;
    m_unclosedLine = 0;
    if (fileName.IsEmpty())
        return true;

    aString text;
    {
        aFile file(fileName, "r");
        if (!file.IsOpen())
            return true; // a missing file is not an error: the store stays empty
        file.ReadAll(text); // an empty or unreadable file leaves the text empty
    }
    m_loaded = true;

    // A UTF-8 byte-order mark, which some editors write first, is no part of the first line.
    const char* start = text.GetBuffer();
    unsigned length = text.GetLength();
    if (length >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
        start += 3;
        length -= 3;
    }

    // A first pass counts the entries, so that a file with too many of them costs no nodes at all.
    ParseState count;
    count.counting = true;
    Parse(start, length, count);
    ParseState state;
    state.fileName = fileName;
    if (count.entries > LargestNodeCount) {
        m_overNodeLimit = true;
        AddFault(Fault::TooManyEntries, 0,
                 aString::Format("The file holds %u entries, more than %u; it is not read.\n", count.entries,
                                 LargestNodeCount));
        return false;
    }
    Parse(start, length, state);
    if (state.commentDepth > 0)
        AddFault(Fault::CommentOpenAtEnd, 0, aString("Unclosed comment blocked detected.\n"));
    m_complete = state.sectionDepth == 0 && state.commentDepth == 0;
    if (state.commentDepth > 0)
        m_unclosedLine = state.commentStart;
    else if (state.sectionDepth > 0 && state.section)
        m_unclosedLine = state.section->line;
    return !HasErrors();
}

// Lines end at line feeds; bytes after the last one are a last line of their own.
void aTreeConfig::Parse(const char* text, unsigned length, ParseState& state)
{
    if (length == 0)
        return;
    unsigned count = 0;
    for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, '\n', text + length - at))); ++at)
        ++count;
    bool unfinished = text[length - 1] != '\n';
    if (unfinished)
        ++count;

    unsigned* starts = A_NEW_ARRAY(unsigned, count + 1);
    unsigned line = 0;
    starts[line++] = 0;
    for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, '\n', text + length - at))); ++at)
        starts[line++] = static_cast<unsigned>(at - text) + 1;
    if (unfinished)
        starts[count] = length + 1; // as if a line feed followed
    state.text = text;
    state.lineStarts = starts;
    state.lineCount = count;
    for (unsigned number = 1; number <= count && !state.full; ++number) {
        state.lineNumber = number;
        ParseLine(state);
    }
    A_DELETE_ARRAY(starts);
    state.lineStarts = nullptr;
}

// The first rule that applies handles the line; the order matters.
void aTreeConfig::ParseLine(ParseState& state)
{
    unsigned number = state.lineNumber;
    Span line = state.Trimmed(number);
    if (IsEmpty(line))
        return;

    // A closing line may carry a comment after its brace ("}; // end", "} /* end */").
    bool closing = state.commentDepth == 0 && IsClosingLine(line);
    if (!closing) {
        // Block comments nest by lines: "/*" at the start opens, "*/" at the end closes.
        if (StartsWith(line, "/*") && state.commentDepth++ == 0)
            state.commentStart = number;
        if (EndsWith(line, "*/")) {
            if (state.commentDepth == 0)
                RecordError(state, Fault::StrayCommentEnd, "Unclosed comment block found.\n");
            else
                --state.commentDepth;
            return;
        }
        if (state.commentDepth > 0 || IsCommentLine(line))
            return;
    }

    if (number < state.lineCount) {
        Span next = state.Raw(number + 1);
        if (!IsEmpty(next) && *next.begin == '{') {
            RecordError(state, Fault::BlankSectionName, "Section name must not be blank.\n");
            return;
        }
    }
    if (closing || EndsWith(line, "};")) {
        CloseSection(state);
        return;
    }

    Span name;
    Span value;
    if (IsLoneBrace(line) && number != 1) {
        SplitBraceAloneHeader(state.Trimmed(number - 1), name, value);
        OpenSection(state, name, value);
        return;
    }
    if (EndsWith(line, "{")) {
        SplitInlineHeader(line, name, value);
        OpenSection(state, name, value);
        return;
    }

    // A key line followed by a lone brace is that section's header, not a key.
    if (number == state.lineCount || !IsLoneBrace(state.Trimmed(number + 1)))
        AddKeyLine(state, line);
}

void aTreeConfig::CloseSection(ParseState& state)
{
    if (state.counting) {
        state.sectionDepth = state.sectionDepth > 0 ? state.sectionDepth - 1 : 0;
        return;
    }
    state.section = state.section ? state.section->parent : nullptr;
    if (--state.sectionDepth < 0) {
        RecordError(state, Fault::NoSectionToClose, "You can not close an non-existence section.\n");
        state.sectionDepth = 0;
    }
}

void aTreeConfig::OpenSection(ParseState& state, Span name, Span value)
{
    ++state.sectionDepth;
    if (state.counting) {
        ++state.entries;
        return;
    }
    aString narrowName = MakeText(name);
    aString narrowValue = MakeText(value);
    // A section written again (same parent, name and value) continues the first one.
    CountVisit();
    aConfigNode* existing = state.nodes.Find(state.section, narrowName, narrowValue);
    aConfigNode* section = existing ? existing : AddNode(state, narrowName, narrowValue);
    if (section)
        state.section = section;
}

void aTreeConfig::AddKeyLine(ParseState& state, Span line)
{
    if (state.counting) {
        ++state.entries;
        return;
    }
    Span name;
    Span value;
    SplitKeyLine(line, name, value);
    aConfigNode* node = AddNode(state, MakeText(name), MakeText(value));
    if (node)
        node->commentMark = FindCommentMark(line);
}

aConfigNode* aTreeConfig::AddNode(ParseState& state, const aString& name, const aString& value)
{
    aConfigNode* node = AppendNode(state.section, name, value);
    if (node)
        node->line = state.lineNumber;
    if (!node) {
        // The rest of the file is not read: a part of a configuration is not what it says.
        m_overNodeLimit = true;
        state.full = true;
        RecordError(state, Fault::TooManyEntries, "Too many entries; the rest of the file is not read.\n");
        return nullptr;
    }
    // Any earlier equal node, a key line too, is the one a later section header continues.
    state.nodes.AddIfNew(node);
    return node;
}

aString aTreeConfig::MakeText(Span span) const
{
    return IsEmpty(span) ? EmptyText() : aString(span.begin, Length(span));
}

void aTreeConfig::RecordError(const ParseState& state, Fault fault, const char* text)
{
    if (state.counting || m_errors.GetCount() >= LargestErrorCount)
        return;
    const char* fileName = state.fileName.GetBuffer();
    AddFault(fault, state.lineNumber,
             aString::Format("[%s:%d] %s", fileName ? fileName : "", static_cast<int>(state.lineNumber), text));
}

void aTreeConfig::AddFault(Fault fault, unsigned line, const aString& text)
{
    m_errors.Add(text);
    if (m_faultCount < sizeof(m_faults) / sizeof(m_faults[0]))
        m_faults[m_faultCount++] = FaultRecord{fault, line};
}
