// atreeconfig.h - configuration store loaded from the line-oriented tree configuration file format.
#pragma once

#include "aconfigbase.h"

class aTreeConfig : public aConfigBase {
public:
    // An empty store; a non-empty name is loaded at once.
    explicit aTreeConfig(const aString& fileName = aString());
    ~aTreeConfig() override = default;

    int GetClassType() const override { return 0x2005; }
    // Rebuilds the tree from the file (a last line without a line feed included); a file that cannot
    // be opened leaves an empty store and answers true. False when this load recorded a message.
    bool Load(const aString& fileName) override;
    bool IsLoaded() const override;
    // The last load's file ended as a whole file does: every section closed and no comment block
    // open. A file cut short (or caught while it is being written) does not.
    bool IsComplete() const { return m_complete; }

private:
    struct ParseState;

    void ParseLine(ParseState& state);
    aWideString TrimmedLine(unsigned number) const;
    bool RawLineStartsWithBrace(unsigned number) const;
    void CloseSection(ParseState& state);
    // Makes the section current: an equal sibling if there is one, otherwise a new node.
    void OpenSection(ParseState& state, const aWideString& name, const aWideString& value);
    void AddKeyLine(ParseState& state, const aWideString& line);
    aConfigNode* AddNode(ParseState& state, const aWideString& name, const aWideString& value);
    // Records "[file:line] text" for the current line.
    void RecordError(const ParseState& state, const char* text);

    bool m_complete = false;
};
