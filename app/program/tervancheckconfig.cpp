// tervancheckconfig.cpp - the report of `tervan --check-config`.
#include "tervancheckconfig.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tervanlogformat.h"
#include "tervansettingsfields.h"
#include "tervansettingsfile.h"

namespace {

// One line of the report; the file's bytes in it are shown as the log shows them (control bytes
// escaped, long texts cut).
void Print(const std::string& line)
{
    std::string shown;
    TervanLogFormat::AppendPeerText(shown, line.data(), line.size());
    std::printf("%s\n", shown.c_str());
}

// Tells PrintRefusal whether the unclosed thing in a cut file is a comment block or a section.
bool CommentOpenAtEnd(const aTreeConfig& config)
{
    for (unsigned i = 0; i < config.GetFaultCount(); ++i)
        if (config.GetFault(i).fault == aTreeConfig::Fault::CommentOpenAtEnd)
            return true;
    return false;
}

// Prints the reason for the refusal, then a hint for the kinds that have one, then the
// consequence. A missing file is handled apart because its consequence differs: a start would go
// on with the defaults, while any other refusal stops it.
void PrintRefusal(TervanSettingsRefusal refusal, const aTreeConfig& config, const std::string& name)
{
    if (refusal == TervanSettingsRefusal::Missing) {
        Print("Error: " + name + " does not exist.");
        Print("Tervan would not use " + name + ": there is none, so a start would use the defaults, which let "
              "every address in.");
        return;
    }
    Print("Error: " + DescribeRefusal(refusal, name.c_str()) + ".");
    // The line is named only when the parser recorded one; 0 means there is none to show.
    if (refusal == TervanSettingsRefusal::Cut && config.GetUnclosedLine() != 0)
        Print("Error: " + name + " line " + std::to_string(config.GetUnclosedLine()) + ": the " +
              (CommentOpenAtEnd(config) ? "comment block" : "section") + " that opens here is never closed.");
    if (refusal == TervanSettingsRefusal::NoSection)
        Print("Error: the settings stand in a section \"Tervan { ... };\", and " + name + " has none.");
    if (refusal == TervanSettingsRefusal::Changing)
        Print("Error: " + name + " is being written; check it again once it is saved.");
    Print("Tervan would not use " + name + ": a start stops with an error, and a running Tervan keeps its "
          "current settings.");
}

} // namespace

// Works in the order look, load, list problems, then either refusal or summary. Problems are
// printed before the refusal, so a refused file still shows what is wrong inside it. Problems
// alone do not change the exit status: only a refusal gives CheckConfigRefusedExitCode.
int CheckTervanConfig(const char* fileName)
{
    const std::string name = fileName ? fileName : "Tervan.cfg";
    // Read exactly as the settings object reads Tervan.cfg at a start or a reload.
    aTreeConfig config;
    aFileStatus status{};
    // The file is loaded only when this first look finds no reason to refuse it, and the status
    // found here is handed to the load.
    TervanSettingsRefusal refusal = LookAtSettingsFile(name.c_str(), status);
    if (refusal == TervanSettingsRefusal::None)
        refusal = LoadSettingsFile(name.c_str(), status, config);

    std::vector<TervanSettingsProblem> problems;
    // A refused file is searched too, as long as it was parsed. One that is changing is left out,
    // because its content may be half written and the problems found would mean little.
    if (config.IsLoaded() && refusal != TervanSettingsRefusal::Changing)
        problems = FindSettingsProblems(config);
    for (const TervanSettingsProblem& problem : problems)
        Print(DescribeProblem(problem, name.c_str()));

    if (refusal != TervanSettingsRefusal::None) {
        PrintRefusal(refusal, config, name);
        return CheckConfigRefusedExitCode;
    }

    TervanSettingsFields fields;
    aTreeConfig defaults;
    // Reading an empty tree first fills the fields with the defaults; the second read then puts
    // the file's values over them.
    ReadSettingsFields(defaults, fields); // what StatusPort and StatusIP keep at a start
    TervanFieldsRead read = ReadSettingsFields(config, fields);
    if (read.everyAddressAllowed)
        Print("Do you really want to prevent all IP from connect to Tervan?");
    for (const std::string& line : SettingsSummaryLines(fields))
        Print(line);
    // One problem gives "Tervan would use Tervan.cfg (1 problem above).", three give "(3 problems
    // above)", and none leaves the bracket out.
    std::string verdict = "Tervan would use " + name;
    if (!problems.empty())
        verdict += " (" + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
                   " above)";
    Print(verdict + ".");
    return CheckConfigUsableExitCode;
}
