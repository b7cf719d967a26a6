// atreeconfig.h - configuration store loaded from the line-oriented tree configuration file format.
#pragma once

#include "aconfigbase.h"

class aTreeConfig : public aConfigBase {
public:
    // At most this many load messages are recorded; a file of nothing but faulty lines would
    // otherwise cost a message each.
    static constexpr unsigned LargestErrorCount = 100;

    // An empty store; a non-empty name is loaded at once.
    explicit aTreeConfig(const aString& fileName = aString());
    ~aTreeConfig() override = default;

    int GetClassType() const override { return 0x2005; }
    // Rebuilds the tree from the file (a last line without a line feed included; a UTF-8 byte-order
    // mark at its start skipped); a file that cannot be opened leaves an empty store and answers
    // true. False when this load recorded a message. The file is read in one piece and parsed in
    // place: a line costs no allocation of its own.
    bool Load(const aString& fileName) override;
    bool IsLoaded() const override { return m_loaded; }
    // The last load's file ended as a whole file does: every section closed and no comment block
    // open. A file cut short (or caught while it is being written) does not. A section closes with a
    // line "};" or "}", which may carry a comment after the brace ("}; // end", "}; /* end */").
    bool IsComplete() const { return m_complete; }
    // Where an incomplete file left something open: the line of the outermost comment block still
    // open at its end, otherwise of the innermost section still open; 0 for a complete file.
    unsigned GetUnclosedLine() const { return m_unclosedLine; }
    // The last load's file had more than LargestNodeCount entries (key lines and section headers);
    // such a file is not read at all, and the store stays empty.
    bool IsOverNodeLimit() const { return m_overNodeLimit; }

    // What a load message is about; each message of GetErrors() has one, with its line.
    enum class Fault {
        StrayCommentEnd,  // a line ending with "*/" outside a comment block: the line is not read
        BlankSectionName, // a line followed by a brace in the first column (the brace still opens it)
        NoSectionToClose, // a closing line at the top level: nothing is closed
        TooManyEntries,   // more entries than a store holds: the file is not read
        CommentOpenAtEnd, // a comment block still open at the end of the file
    };
    struct FaultRecord {
        Fault fault;
        unsigned line; // from 1; 0 for the file as a whole
    };
    // The last load's messages as records, in the order of GetErrors().
    unsigned GetFaultCount() const { return m_faultCount; }
    const FaultRecord& GetFault(unsigned index) const { return m_faults[index]; }

    // A stretch of the loaded text: one line, or part of one.
    struct Span {
        const char* begin;
        const char* end;
    };

private:
    struct ParseState;

    void Parse(const char* text, unsigned length, ParseState& state);
    void ParseLine(ParseState& state);
    void CloseSection(ParseState& state);
    // Makes the section current: an equal sibling if there is one, otherwise a new node.
    void OpenSection(ParseState& state, Span name, Span value);
    void AddKeyLine(ParseState& state, Span line);
    aConfigNode* AddNode(ParseState& state, const aString& name, const aString& value);
    aString MakeText(Span span) const;
    // Records "[file:line] text" for the current line.
    void RecordError(const ParseState& state, Fault fault, const char* text);
    void AddFault(Fault fault, unsigned line, const aString& text);

    bool m_loaded = false;
    bool m_complete = false;
    bool m_overNodeLimit = false;
    unsigned m_unclosedLine = 0;
    // One more than the parser's messages: the message about a comment open at the end comes last.
    FaultRecord m_faults[LargestErrorCount + 1] = {};
    unsigned m_faultCount = 0;
};
