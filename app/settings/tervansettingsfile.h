// tervansettingsfile.h - reading Tervan.cfg as a start and a reload do: whether the file may be used at
// all, and what in it does not mean what it says. The settings object and `tervan --check-config` both
// read the file through these functions.
#pragma once

#include <string>
#include <vector>

#include "aplatform.h"
#include "atreeconfig.h"

// Why a Tervan.cfg is not used; None: it may be.
enum class TervanSettingsRefusal {
    None,
    Missing,        // nothing stands under the name (at start-up the defaults apply)
    Unreadable,     // not a plain file, or it cannot be opened
    TooLarge,       // larger than TervanSettingsLargestFileSize
    TooManyEntries, // more key lines and section headers than a store holds
    Changing,       // its time or size changed while it was read
    Cut,            // it ends inside a section or a comment block (cut short, or still being written)
    NoSection,      // it has no Tervan section
};

// A larger Tervan.cfg is refused: no real configuration comes near it, and loading one costs memory
// and time in proportion.
constexpr long long TervanSettingsLargestFileSize = 1024 * 1024;

// Looks at the name without opening it (a named pipe is never opened): Missing, Unreadable or
// TooLarge, or None with the status filled in.
TervanSettingsRefusal LookAtSettingsFile(const char* fileName, aFileStatus& status);

// Loads the file into the store and checks that it is a whole file that did not change since
// `before` (LookAtSettingsFile's status): Unreadable, Changing, TooManyEntries, Cut, NoSection or
// None. What was read stays in the store either way.
TervanSettingsRefusal LoadSettingsFile(const char* fileName, const aFileStatus& before, aTreeConfig& config);

// The reason, naming the file: "Tervan.cfg ends inside a section (cut short or still being written)".
std::string DescribeRefusal(TervanSettingsRefusal refusal, const char* fileName);

// Something in a loaded file that does not mean what it seems to say.
struct TervanSettingsProblem {
    unsigned line = 0; // of the file, from 1
    std::string text;  // "FakePing \"0; // off\" is neither 0 nor 1, so FakePing is on"
    // StatusPort or StatusIP that is not taken: the load logs its own "Error:" line for it.
    bool loggedByLoad = false;
};

// The problems of a loaded file, in the order of its lines: lines that are not read (one that ends
// with "*/" outside a comment block), closing lines that close nothing, settings outside the Tervan
// section, unknown keys in it, settings given twice, switches that are neither 0 nor 1, values that
// hold "//" or ";" outside quotes (a comment after a value is part of the value), lists written as
// key lines, list entries of more than one word, and port and address values that are not used.
// ServerPassword's value is never shown, nor the value of an unknown key.
std::vector<TervanSettingsProblem> FindSettingsProblems(const aTreeConfig& config);

// One problem as a line of the log: "WARNING: Tervan.cfg line 5: <text>." ("Error:" for the ones the
// load logs itself).
std::string DescribeProblem(const TervanSettingsProblem& problem, const char* fileName);
