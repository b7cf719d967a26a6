// tervansettingsfile.cpp - whether a Tervan.cfg may be used, and the problems in one that may.
#include "tervansettingsfile.h"

#include <algorithm>

#include "tervansettingsfields.h"
#include "tervanstatussettings.h"

namespace {

enum class KeyKind {
    Text,       // any text
    Password,   // any text, never shown
    Switch,     // 0 or 1
    ListPort,   // a port from 1 to 65535 (ServerListPort)
    StatusPort, // a port from 0 to 65535
    StatusIP,   // a dotted address
    List,       // a section of one-word entries
};

struct KnownKey {
    const char* name;
    KeyKind kind;
};

const KnownKey KnownKeys[] = {
    {"ServerIP", KeyKind::Text},
    {"ServerPassword", KeyKind::Password},
    {"FakePing", KeyKind::Switch},
    {"BlockDuplicate", KeyKind::Switch},
    {"WriteLog", KeyKind::Switch},
    {"IgnoreUsers", KeyKind::List},
    {"AllowFdsIP", KeyKind::List},
    {"ServerListHost", KeyKind::Text},
    {"ServerListPort", KeyKind::ListPort},
    {"ListenIP", KeyKind::Text},
    {"ChatHostName", KeyKind::Text},
    {"BackupServers", KeyKind::List},
    {"StatusPort", KeyKind::StatusPort},
    {"StatusIP", KeyKind::StatusIP},
};
constexpr unsigned KnownKeyCount = sizeof(KnownKeys) / sizeof(KnownKeys[0]);

// The known key of that name (letter case aside), or -1.
int FindKnownKey(const aString& name)
{
    for (unsigned i = 0; i < KnownKeyCount; ++i)
        if (name == KnownKeys[i].name)
            return static_cast<int>(i);
    return -1;
}

std::string Text(const aString& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.GetBuffer(), text.GetLength());
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// What text that looks like a comment does in a value (aConfigNode::commentMark).
std::string CommentMarkReason(char mark, const char* what)
{
    if (mark == '/')
        return std::string("holds \"//\": a comment after ") + what + " is part of it (write comments on lines of their own)";
    return std::string("holds \";\" before its end: what follows the \";\" is part of ") + what +
           " (quote it if that is meant)";
}

bool IsZeroOrOne(const aString& value)
{
    return value.GetLength() == 1 && (value == "0" || value == "1");
}

struct ProblemList {
    std::vector<TervanSettingsProblem> problems;

    void Add(unsigned line, const std::string& text, bool loggedByLoad = false)
    {
        TervanSettingsProblem problem;
        problem.line = line;
        problem.text = text;
        problem.loggedByLoad = loggedByLoad;
        problems.push_back(problem);
    }
};

// A key line of the Tervan section: its value against what the key takes.
void CheckValue(const aConfigNode& node, const KnownKey& key, ProblemList& out)
{
    const std::string name = key.name;
    const aString& value = node.value;
    std::vector<std::string> reasons;
    bool statusReason = false;
    int port = 0;
    switch (key.kind) {
    case KeyKind::Switch:
        if (!IsZeroOrOne(value))
            reasons.push_back("is neither 0 nor 1, so " + name + (IsSwitchOn(value) ? " is on" : " is off"));
        break;
    case KeyKind::ListPort:
        if (!value.IsEmpty() && (!ParseStatusPort(value, port) || port == 0)) {
            int used = value.ToInt();
            if (used < 1 || used > 65535)
                used = TervanSettingsFields::DefaultServerListPort;
            reasons.push_back("is not a whole number from 1 to 65535, so port " + std::to_string(used) + " is used");
        }
        break;
    case KeyKind::StatusPort:
        if (!value.IsEmpty() && !ParseStatusPort(value, port)) {
            reasons.push_back("is not a whole number from 0 to 65535, so the status page keeps its port");
            statusReason = true;
        }
        break;
    case KeyKind::StatusIP:
        if (!value.IsEmpty() && !IsDottedAddress(value)) {
            reasons.push_back("is not a dotted address such as 127.0.0.1, so the status page keeps its address");
            statusReason = true;
        }
        break;
    case KeyKind::Text:
    case KeyKind::Password:
    case KeyKind::List:
        break;
    }
    if (node.commentMark)
        reasons.push_back(CommentMarkReason(node.commentMark, key.kind == KeyKind::Password ? "the password" : "the value"));
    if (reasons.empty())
        return;
    std::string text = key.kind == KeyKind::Password ? name + " (not shown)" : name + " " + Quoted(Text(value));
    for (size_t i = 0; i < reasons.size(); ++i)
        text += (i == 0 ? " " : "; it ") + reasons[i];
    out.Add(node.line, text, statusReason && reasons.size() == 1);
}

// A list: a section whose entries are single words.
void CheckList(const aConfigNode& node, const KnownKey& key, ProblemList& out)
{
    const std::string name = key.name;
    if (node.childCount == 0 && !node.value.IsEmpty()) {
        const std::string value = Text(node.value);
        out.Add(node.line, name + " " + Quoted(value) + " is a key line, not a list, so the list is empty (a list is "
                               "a section with one entry per line: " + name + " { ... };)");
        return;
    }
    for (const aConfigNode* entry = node.firstChild; entry; entry = entry->nextSibling) {
        std::string reason;
        if (entry->commentMark == '/')
            reason = "a comment after an entry is part of it (write comments on lines of their own)";
        else if (entry->commentMark == ';')
            reason = "\";\" ends an entry only at the end of its line (one entry per line)";
        else if (!entry->value.IsEmpty())
            reason = "an entry is one word (one entry per line)";
        if (reason.empty())
            continue;
        std::string whole = Text(entry->name) + (entry->value.IsEmpty() ? "" : " " + Text(entry->value));
        out.Add(entry->line, name + " entry " + Quoted(whole) + " is read as " + Quoted(Text(entry->name)) + ": " + reason);
    }
}

void CheckTervanSection(const aConfigNode& section, ProblemList& out)
{
    unsigned firstLine[KnownKeyCount] = {};
    for (const aConfigNode* node = section.firstChild; node; node = node->nextSibling) {
        int known = FindKnownKey(node->name);
        if (known < 0) {
            // Its value is not shown: it may be a misspelt ServerPassword.
            out.Add(node->line, "unknown key " + Quoted(Text(node->name)) + "; it is ignored");
            continue;
        }
        const KnownKey& key = KnownKeys[known];
        if (firstLine[known] != 0) {
            out.Add(node->line, std::string(key.name) + " is given again; only the one on line " +
                                    std::to_string(firstLine[known]) + " counts");
            continue;
        }
        firstLine[known] = node->line;
        if (key.kind == KeyKind::List)
            CheckList(*node, key, out);
        else
            CheckValue(*node, key, out);
    }
}

} // namespace

TervanSettingsRefusal LookAtSettingsFile(const char* fileName, aFileStatus& status)
{
    if (!aGetFileStatus(fileName, status))
        return aNameExists(fileName) ? TervanSettingsRefusal::Unreadable : TervanSettingsRefusal::Missing;
    if (!status.isRegular)
        return TervanSettingsRefusal::Unreadable;
    if (status.size > TervanSettingsLargestFileSize)
        return TervanSettingsRefusal::TooLarge;
    return TervanSettingsRefusal::None;
}

// An editor that truncates the file and writes it anew can be caught in between: the file is then
// empty, cut short, or changes while it is read.
TervanSettingsRefusal LoadSettingsFile(const char* fileName, const aFileStatus& before, aTreeConfig& config)
{
    // Opening can still fail: the file went away, it may not be read, or no descriptor is left.
    config.Load(aString(fileName));
    if (!config.IsLoaded())
        return TervanSettingsRefusal::Unreadable;
    aFileStatus after{};
    if (!aGetFileStatus(fileName, after) || after.modificationTicks != before.modificationTicks ||
        after.size != before.size)
        return TervanSettingsRefusal::Changing;
    if (config.IsOverNodeLimit())
        return TervanSettingsRefusal::TooManyEntries;
    if (!config.IsComplete())
        return TervanSettingsRefusal::Cut;
    if (config.GetName(aString("Tervan"), aString()).IsEmpty())
        return TervanSettingsRefusal::NoSection;
    return TervanSettingsRefusal::None;
}

std::string DescribeRefusal(TervanSettingsRefusal refusal, const char* fileName)
{
    const std::string name = fileName;
    switch (refusal) {
    case TervanSettingsRefusal::None:
        break;
    case TervanSettingsRefusal::Missing:
    case TervanSettingsRefusal::Unreadable:
        return "Unable to read " + name;
    case TervanSettingsRefusal::TooLarge:
        return name + " is larger than " + std::to_string(TervanSettingsLargestFileSize / 1024) + " KiB";
    case TervanSettingsRefusal::TooManyEntries:
        return name + " holds more than " + std::to_string(aConfigBase::LargestNodeCount) + " entries";
    case TervanSettingsRefusal::Changing:
        return name + " changed while it was read";
    case TervanSettingsRefusal::Cut:
        return name + " ends inside a section (cut short or still being written)";
    case TervanSettingsRefusal::NoSection:
        return name + " has no Tervan section";
    }
    return std::string();
}

std::vector<TervanSettingsProblem> FindSettingsProblems(const aTreeConfig& config)
{
    ProblemList out;
    for (unsigned i = 0; i < config.GetFaultCount(); ++i) {
        const aTreeConfig::FaultRecord& fault = config.GetFault(i);
        if (fault.fault == aTreeConfig::Fault::StrayCommentEnd)
            out.Add(fault.line, "the line is not read: it ends with \"*/\" outside a comment block (a comment after "
                                "a value hides the whole line; write comments on lines of their own)");
        else if (fault.fault == aTreeConfig::Fault::NoSectionToClose)
            out.Add(fault.line, "the line closes no section; it is ignored");
    }

    const aConfigNode* tervan = config.GetNode(aString("Tervan"));
    for (const aConfigNode* node = config.GetFirstNode(); node; node = node->nextSibling) {
        if (node == tervan)
            continue;
        if (node->name == "Tervan")
            out.Add(node->line, "another Tervan entry; only the Tervan section on line " + std::to_string(tervan->line) +
                                    " is read");
        else if (FindKnownKey(node->name) >= 0)
            out.Add(node->line, Text(node->name) + " stands outside the Tervan section; it is ignored");
    }
    if (tervan)
        CheckTervanSection(*tervan, out);

    std::stable_sort(out.problems.begin(), out.problems.end(),
                     [](const TervanSettingsProblem& a, const TervanSettingsProblem& b) { return a.line < b.line; });
    return out.problems;
}

std::string DescribeProblem(const TervanSettingsProblem& problem, const char* fileName)
{
    std::string line = problem.loggedByLoad ? "Error: " : "WARNING: ";
    line += fileName;
    if (problem.line != 0)
        line += " line " + std::to_string(problem.line);
    return line + ": " + problem.text + ".";
}
