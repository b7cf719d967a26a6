// Tests of the settings object: keys and defaults, the summary, and the reload on a changed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanmetrics.h"
#include "filetime_test_platform.h"
#include "tervanframemanager.h"
#include "tervansettings.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> ToVector(const aStringArray& list)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < list.GetCount(); ++i)
        items.push_back(list.Get(i).IsEmpty() ? "" : list.Get(i).GetBuffer());
    return items;
}

std::string Text(const aString& text)
{
    return text.IsEmpty() ? "" : text.GetBuffer();
}

Lines Summary(const std::string& address, const char* fakePing, const char* blockDuplicate, const char* writeLog,
              int users, int allowed)
{
    return {"------------------------------",
            "Current settings:",
            "XWIS server IP: " + address,
            std::string("Fake ping: ") + fakePing,
            std::string("Block duplicate: ") + blockDuplicate,
            std::string("Write to log: ") + writeLog,
            "Users blocked: " + std::to_string(users),
            "Allowed IP items: " + std::to_string(allowed),
            "------------------------------"};
}

Lines Concat(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const char* const AllowWarning = "Do you really want to prevent all IP from connect to Tervan?";
const char* const ReloadLine = "Settings have been changed. Reloading...";

class Settings : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind"; }
    void TearDown() override { coretest::ResetProcessObjects(); }

    // Writes Tervan.cfg with a modification time that no earlier write in this test had.
    void WriteConfig(const std::string& text)
    {
        std::filesystem::remove_all("Tervan.cfg");
        coretest::WriteWholeFile("Tervan.cfg", text);
        m_fileTime += std::chrono::seconds(100);
        std::filesystem::last_write_time("Tervan.cfg", m_fileTime);
    }

    // Creates the settings object as the entry point does and returns what it logged.
    Lines Create()
    {
        testing::internal::CaptureStdout();
        settings = A_NEW TervanSettings();
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    // Lets the given frame time pass in one Frame call and returns what it logged.
    Lines Pass(float seconds)
    {
        if (!g_frameManager)
            g_frameManager = A_NEW TervanFrameManager();
        g_frameManager->SetFrameTime(seconds);
        testing::internal::CaptureStdout();
        settings->Frame();
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    coretest::ScratchDirectory directory;
    TervanSettings* settings = nullptr;

private:
    std::filesystem::file_time_type m_fileTime = std::filesystem::file_time_type::clock::now();
};

const char* const FullConfig = R"(; Tervan example configuration
Tervan {
    ServerIP 10.0.0.1;
    ServerPassword s3cretPw;
    FakePing 0;
    BlockDuplicate 1;
    WriteLog 1;
    IgnoreUsers {
        spammer;
        "loudmouth";
    };
    AllowFdsIP
      {
        10.0.0.*;
        192.168.1.17;
      };
    ServerListHost list.example.net;
    ServerListPort 4123;
    ListenIP 127.0.0.1;
    ChatHostName irc.example.net;
};
Tervan {
    IgnoreUsers {
        troll;
    };
};
)";

TEST_F(Settings, WithoutAFileTheDefaultsApplyAndEveryAddressIsAllowed)
{
    Lines log = Create();

    EXPECT_EQ(g_settings, settings);
    EXPECT_EQ(log, Concat({AllowWarning}, Summary("", "Yes", "Yes", "Yes", 0, 1)));
    EXPECT_EQ(Text(settings->ServerIP), "");
    EXPECT_EQ(Text(settings->ServerPassword), "plumtwigham");
    EXPECT_EQ(ToVector(settings->IgnoreUsers), std::vector<std::string>{});
    EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{"*"});
    EXPECT_EQ(Text(settings->ServerListHost), "") << "empty: the chat server itself is asked";
    EXPECT_EQ(settings->ServerListPort, 4005);
    EXPECT_EQ(Text(settings->ListenIP), "0.0.0.0");
    EXPECT_EQ(Text(settings->ChatHostName), "") << "empty: the chat server's address";
}

TEST_F(Settings, FileValuesAndListsAreReadAndSummarisedWithoutThePassword)
{
    WriteConfig(FullConfig);
    Lines log = Create();

    EXPECT_EQ(log, Summary("10.0.0.1", "No", "Yes", "Yes", 3, 2));
    EXPECT_EQ(Text(settings->ServerPassword), "s3cretPw");
    // The reopened section's element comes after those of the first piece.
    EXPECT_EQ(ToVector(settings->IgnoreUsers), (std::vector<std::string>{"spammer", "loudmouth", "troll"}));
    EXPECT_EQ(ToVector(settings->AllowFdsIP), (std::vector<std::string>{"10.0.0.*", "192.168.1.17"}));
    EXPECT_EQ(Text(settings->ServerListHost), "list.example.net");
    EXPECT_EQ(settings->ServerListPort, 4123);
    EXPECT_EQ(Text(settings->ListenIP), "127.0.0.1");
    EXPECT_EQ(Text(settings->ChatHostName), "irc.example.net");

    std::string everything = coretest::ReadWholeFile("Tervan.log");
    for (const std::string& line : log)
        everything += line;
    EXPECT_EQ(everything.find("s3cretPw"), std::string::npos);
    EXPECT_NE(coretest::ReadWholeFile("Tervan.log").find("XWIS server IP: 10.0.0.1"), std::string::npos);
}

struct SwitchCase {
    const char* line; // the key line inside the Tervan section, or empty for none
    bool fakePing;
    bool blockDuplicate;
    bool writeLog;
};

TEST_F(Settings, ASwitchIsOffOnlyForTheValueZero)
{
    const SwitchCase cases[] = {
        {"FakePing 0;", false, true, true},
        {"FakePing \"0\";", false, true, true},
        {"FakePing 00;", true, true, true},
        {"FakePing false;", true, true, true},
        {"FakePing no;", true, true, true},
        {"FakePing;", true, true, true},
        {"FakePing 1;", true, true, true},
        {"", true, true, true},
        {"BlockDuplicate 0;", true, false, true},
        {"WriteLog 0;", true, true, false},
        {"writelog 0;", true, true, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.line);
        WriteConfig(std::string("Tervan {\n    ") + c.line + "\n};\n");
        Create();
        EXPECT_EQ(settings->FakePing, c.fakePing);
        EXPECT_EQ(settings->BlockDuplicate, c.blockDuplicate);
        EXPECT_EQ(settings->WriteLog, c.writeLog);
        coretest::ResetProcessObjects();
    }
}

TEST_F(Settings, ListsAreSectionsNotKeyLines)
{
    WriteConfig("Tervan {\n    IgnoreUsers a b c;\n    AllowFdsIP 10.0.0.1;\n};\n");
    Lines log = Create();
    const std::string keyLine = " is a key line, not a list, so the list is empty (a list is a section with one entry per line: ";
    EXPECT_EQ(log, Concat({"WARNING: Tervan.cfg line 2: IgnoreUsers \"a b c\"" + keyLine + "IgnoreUsers { ... };).",
                           "WARNING: Tervan.cfg line 3: AllowFdsIP \"10.0.0.1\"" + keyLine + "AllowFdsIP { ... };).",
                           AllowWarning},
                          Summary("", "Yes", "Yes", "Yes", 0, 1)));
    EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{"*"});
}

// The README's example, from the README itself: the block after "put a `Tervan.cfg` in it", up to
// the line that closes its Tervan section, without its indentation.
std::string ReadmeExample()
{
    std::istringstream readme(coretest::ReadWholeFile(TERVAN_FIXTURE_DIR "/../../../README.md"));
    std::string line;
    std::string example;
    bool introduced = false;
    while (std::getline(readme, line)) {
        if (line.find("put a `Tervan.cfg` in it") != std::string::npos)
            introduced = true;
        else if (introduced && (!example.empty() || line == "    Tervan {"))
            example += line.substr(std::min<size_t>(4, line.size())) + "\n";
        if (!example.empty() && line == "    };")
            break;
    }
    return example;
}

struct MeaningCase {
    const char* name;
    std::string text;
    Lines warnings;         // before the summary
    Lines summary;          // the summary (with the AllowFdsIP warning when there is no list)
    std::vector<std::string> allowed;
};

// Whole files are read whole whatever closes them, and a value that does not mean what it seems
// to say is loaded as the format reads it, with a warning that names its key, value and line.
TEST_F(Settings, WholeFilesAreReadAndValuesThatMeanSomethingElseAreWarnedAbout)
{
    const std::string body = "    ServerIP 10.0.0.1;\n    FakePing 0;\n    AllowFdsIP {\n        10.0.0.*;\n    }";
    const std::string ignored = "is neither 0 nor 1, so ";
    const std::string comment = "holds \"//\": a comment after the value is part of it (write comments on lines of their own).";
    const MeaningCase cases[] = {
        {"closing braces without semicolons", "Tervan {\n" + body + "\n}\n", {},
         Summary("10.0.0.1", "No", "Yes", "Yes", 0, 1), {"10.0.0.*"}},
        {"a line comment after the last brace", "Tervan {\n" + body + ";\n}; // end of Tervan\n", {},
         Summary("10.0.0.1", "No", "Yes", "Yes", 0, 1), {"10.0.0.*"}},
        {"a block comment after the last brace", "Tervan {\n" + body + ";\n}; /* end of Tervan */\n", {},
         Summary("10.0.0.1", "No", "Yes", "Yes", 0, 1), {"10.0.0.*"}},
        {"a byte-order mark", "\xEF\xBB\xBFTervan {\n" + body + ";\n};\n", {},
         Summary("10.0.0.1", "No", "Yes", "Yes", 0, 1), {"10.0.0.*"}},
        {"the README's example", ReadmeExample(), {}, Summary("203.0.113.10", "No", "Yes", "Yes", 1, 2),
         {"10.0.0.*", "192.168.1.17"}},
        {"comments after values",
         "Tervan {\n    ServerIP 10.0.0.1;        // the chat server\n    FakePing 0; // off\n"
         "    BlockDuplicate 0; // allow duplicates\n    WriteLog 0; // no Tervan.log\n"
         "    ServerPassword pw; // secret\n    AllowFdsIP {\n        10.0.0.*; // the office\n    };\n};\n",
         {"WARNING: Tervan.cfg line 2: ServerIP \"10.0.0.1;        // the chat server\" " + comment,
          "WARNING: Tervan.cfg line 3: FakePing \"0; // off\" " + ignored + "FakePing is on; it " + comment,
          "WARNING: Tervan.cfg line 4: BlockDuplicate \"0; // allow duplicates\" " + ignored + "BlockDuplicate is on; it " + comment,
          "WARNING: Tervan.cfg line 5: WriteLog \"0; // no Tervan.log\" " + ignored + "WriteLog is on; it " + comment,
          "WARNING: Tervan.cfg line 6: ServerPassword (not shown) holds \"//\": a comment after the password is part "
          "of it (write comments on lines of their own).",
          "WARNING: Tervan.cfg line 8: AllowFdsIP entry \"10.0.0.*; // the office\" is read as \"10.0.0.*;\": a comment "
          "after an entry is part of it (write comments on lines of their own)."},
         Summary("10.0.0.1;        // the chat server", "Yes", "Yes", "Yes", 0, 1), {"10.0.0.*;"}},
        {"switches, keys and lines that are not what they seem",
         "Tervan {\n    FakePing no;\n    WriteLog 1;\n    writelog 0;\n    AllowFdsIPs {\n        10.0.0.*;\n    };\n"
         "    ServerListPort 4123x;\n    BlockDuplicate 0; /* off */\n    IgnoreUsers {\n        a b;\n    };\n};\n"
         "ListenIP 127.0.0.1;\n",
         {"WARNING: Tervan.cfg line 2: FakePing \"no\" " + ignored + "FakePing is on.",
          "WARNING: Tervan.cfg line 4: WriteLog is given again; only the one on line 3 counts.",
          "WARNING: Tervan.cfg line 5: unknown key \"AllowFdsIPs\"; it is ignored.",
          "WARNING: Tervan.cfg line 8: ServerListPort \"4123x\" is not a whole number from 1 to 65535, so port 4123 is used.",
          "WARNING: Tervan.cfg line 9: the line is not read: it ends with \"*/\" outside a comment block (a comment after "
          "a value hides the whole line; write comments on lines of their own).",
          "WARNING: Tervan.cfg line 11: IgnoreUsers entry \"a b\" is read as \"a\": an entry is one word (one entry per line).",
          "WARNING: Tervan.cfg line 14: ListenIP stands outside the Tervan section; it is ignored."},
         Concat({AllowWarning}, Summary("", "Yes", "Yes", "Yes", 1, 1)), {"*"}},
    };
    for (const MeaningCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.text);
        Lines log = Create();
        EXPECT_FALSE(settings->IsRefusedAtStart());
        EXPECT_EQ(log, Concat(c.warnings, c.summary));
        EXPECT_EQ(ToVector(settings->AllowFdsIP), c.allowed);
        coretest::ResetProcessObjects();
    }
}

// A file of many problems costs a bounded number of lines at each load.
TEST_F(Settings, ProblemsBeyondTwentyAreCountedInOneLine)
{
    std::string text = "Tervan {\n";
    for (int i = 0; i < 25; ++i)
        text += "    Unknown" + std::to_string(i) + " x;\n";
    WriteConfig(text + "};\n");
    Lines log = Create();
    ASSERT_EQ(log.size(), 21u + 1u + Summary("", "Yes", "Yes", "Yes", 0, 1).size());
    EXPECT_EQ(log[19], "WARNING: Tervan.cfg line 21: unknown key \"Unknown19\"; it is ignored.");
    EXPECT_EQ(log[20], "WARNING: 5 more problems of Tervan.cfg are not logged; tervan --check-config lists them all.");
}

TEST_F(Settings, BackupServersAreAListInFileOrderAndNotInTheSummary)
{
    WriteConfig("Tervan {\n    BackupServers {\n        10.0.0.7;\n        chat2.example.net:4001;\n    };\n};\n");
    Lines log = Create();
    EXPECT_EQ(log, Concat({AllowWarning}, Summary("", "Yes", "Yes", "Yes", 0, 1)));
    EXPECT_EQ(ToVector(settings->BackupServers), (std::vector<std::string>{"10.0.0.7", "chat2.example.net:4001"}));
    coretest::ResetProcessObjects();

    WriteConfig("Tervan {\n    BackupServers 10.0.0.7;\n};\n");
    Create();
    EXPECT_EQ(ToVector(settings->BackupServers), std::vector<std::string>{}) << "a key line is no list";
}

TEST_F(Settings, UnusableServerListPortFallsBackToTheDefault)
{
    for (const char* value : {"0", "65536", "-1", "port", "\"\""}) {
        SCOPED_TRACE(value);
        WriteConfig(std::string("Tervan {\n    ServerListPort ") + value + ";\n    ListenIP;\n};\n");
        Create();
        EXPECT_EQ(settings->ServerListPort, 4005);
        EXPECT_EQ(Text(settings->ListenIP), "0.0.0.0") << "an empty value means the default";
        coretest::ResetProcessObjects();
    }
}

TEST_F(Settings, FileIsLookedAtOnceEverySixtySecondsOfFrameTime)
{
    WriteConfig("Tervan {\n    ServerIP 10.0.0.1;\n};\n");
    Create();
    WriteConfig("Tervan {\n    ServerIP 10.0.0.2;\n    FakePing 0;\n};\n");

    EXPECT_EQ(Pass(30.0f), Lines{});
    EXPECT_EQ(Pass(30.0f), Lines{}) << "exactly 60 seconds is not yet due";
    EXPECT_EQ(Text(settings->ServerIP), "10.0.0.1");

    Lines log = Pass(0.01f);
    EXPECT_EQ(log, Concat({ReloadLine, AllowWarning}, Summary("10.0.0.2", "No", "Yes", "Yes", 0, 1)));
    EXPECT_EQ(Text(settings->ServerIP), "10.0.0.2");

    // An unchanged file is not reloaded at the next look.
    EXPECT_EQ(Pass(59.0f), Lines{});
    EXPECT_EQ(Pass(2.0f), Lines{});

    // Lists are rebuilt, not extended; overshoot beyond 0 is not carried over.
    WriteConfig("Tervan {\n    AllowFdsIP {\n        1.2.3.4;\n    };\n};\n");
    EXPECT_EQ(Pass(30.0f), Lines{});
    EXPECT_EQ(Pass(29.0f), Lines{});
    log = Pass(2.0f);
    EXPECT_EQ(log, Concat({ReloadLine}, Summary("", "Yes", "Yes", "Yes", 0, 1)));
    EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{"1.2.3.4"});
}

TEST_F(Settings, WithoutAFrameClockTheFileIsNotLookedAtAgain)
{
    WriteConfig("Tervan {\n    ServerIP 10.0.0.1;\n};\n");
    Create();
    WriteConfig("Tervan {\n    ServerIP 10.0.0.2;\n};\n");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i)
        settings->Frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

const char* const KeptLine = "Error: Unable to read Tervan.cfg; keeping the current settings.";
const char* const TooLargeLine = "Error: Tervan.cfg is larger than 1024 KiB; keeping the current settings.";

// A configuration that would change the address if it were read, padded with comments beyond 1 MiB.
std::string OversizedConfig()
{
    std::string text = "Tervan {\n    ServerIP 10.9.9.9;\n";
    const std::string comment = "    // " + std::string(120, 'x') + "\n";
    while (text.size() <= 1024 * 1024)
        text += comment;
    return text + "};\n";
}

// A file within the size limit whose list has more entries than a store holds.
std::string CrowdedConfig()
{
    std::string text = "Tervan {\n    ServerIP 10.9.9.9;\n    AllowFdsIP {\n";
    for (unsigned i = 0; i < aConfigBase::LargestNodeCount; ++i)
        text += "        10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ";\n";
    return text + "    };\n};\n";
}

const char* const CrowdedLine = "Error: Tervan.cfg holds more than 16384 entries; keeping the current settings.";

enum class Unreadable { Deleted, ReplacedByDirectory, TooLarge, TooManyEntries };

void MakeUnreadable(Unreadable how)
{
    std::filesystem::remove_all("Tervan.cfg");
    if (how == Unreadable::ReplacedByDirectory)
        std::filesystem::create_directory("Tervan.cfg");
    if (how == Unreadable::TooLarge)
        coretest::WriteWholeFile("Tervan.cfg", OversizedConfig());
    if (how == Unreadable::TooManyEntries)
        coretest::WriteWholeFile("Tervan.cfg", CrowdedConfig());
}

struct UnreadableCase {
    Unreadable how;
    const char* name;
    const char* line;
};

// Emptying the settings would allow every address (AllowFdsIP "*"); a failed look keeps them.
TEST_F(Settings, FileThatCannotBeReadAtAReloadKeepsTheSettingsAndSaysSoOncePerEpisode)
{
    const UnreadableCase cases[] = {
        {Unreadable::Deleted, "deleted", KeptLine},
        {Unreadable::ReplacedByDirectory, "replaced by a directory", KeptLine},
        {Unreadable::TooLarge, "larger than 1 MiB", TooLargeLine},
        {Unreadable::TooManyEntries, "more entries than a store holds", CrowdedLine},
    };
    const std::string kept = "Tervan {\n    ServerIP 10.0.0.1;\n    WriteLog 0;\n    AllowFdsIP {\n        10.0.0.*;\n    };\n};\n";
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(kept);
        Create();

        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 0u);
        MakeUnreadable(c.how);
        EXPECT_EQ(Pass(61.0f), Lines{c.line});
        EXPECT_EQ(Text(settings->ServerIP), "10.0.0.1");
        EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{"10.0.0.*"});
        EXPECT_FALSE(settings->WriteLog);
        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 1u);
        EXPECT_EQ(Pass(61.0f), Lines{}) << "the same episode is reported once";
        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 1u) << "the gauge holds while the file stays refused";

        WriteConfig("Tervan {\n    ServerIP 10.0.0.3;\n    WriteLog 0;\n};\n");
        EXPECT_EQ(Pass(61.0f), Concat({ReloadLine, AllowWarning}, Summary("10.0.0.3", "Yes", "Yes", "No", 0, 1)));
        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 0u);

        MakeUnreadable(c.how);
        EXPECT_EQ(Pass(61.0f), Lines{c.line}) << "a new episode is reported again";
        EXPECT_EQ(Text(settings->ServerIP), "10.0.0.3");
        coretest::ResetProcessObjects();
    }
}

struct RefusedAtStartCase {
    const char* name;
    std::string text; // what stands in Tervan.cfg; "<directory>" for a directory
    const char* reason;
};

// A Tervan.cfg that is there but cannot be used gives no settings at all: the defaults (AllowFdsIP
// "*") would let in every address that its list may have been written to keep out. The start stops
// with one error line; only a missing file starts with the defaults.
TEST_F(Settings, FileThatIsThereButRefusedAtStartGivesNoSettingsAndStopsTheStart)
{
    const std::string whole = "Tervan {\n    ServerIP 10.9.9.9;\n    AllowFdsIP {\n        10.9.9.*;\n    };\n};\n";
    const RefusedAtStartCase cases[] = {
        {"a directory", "<directory>", "Unable to read Tervan.cfg"},
        {"empty", "", "Tervan.cfg has no Tervan section"},
        {"no Tervan section", "Other {\n    ServerIP 10.9.9.9;\n};\n", "Tervan.cfg has no Tervan section"},
        {"cut short", whole.substr(0, whole.find("    };")), "Tervan.cfg ends inside a section (cut short or still being written)"},
        {"larger than 1 MiB", OversizedConfig(), "Tervan.cfg is larger than 1024 KiB"},
        {"more entries than a store holds", CrowdedConfig(), "Tervan.cfg holds more than 16384 entries"},
    };
    for (const RefusedAtStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("Tervan.cfg");
        if (c.text == "<directory>")
            std::filesystem::create_directory("Tervan.cfg");
        else
            WriteConfig(c.text);
        const std::uint64_t failures = ReadMetric(g_metrics.settingsReloadFailures);
        EXPECT_EQ(Create(), Lines{std::string("Error: ") + c.reason +
                                  "; Tervan does not start (tervan --check-config shows what is wrong)."});
        EXPECT_TRUE(settings->IsRefusedAtStart());
        EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{}) << "nobody is let in, least of all everyone";
        EXPECT_EQ(ReadMetric(g_metrics.settingsReloadFailures), failures) << "no reload has failed";
        coretest::ResetProcessObjects();
    }
    std::filesystem::remove_all("Tervan.cfg");
    Create();
    EXPECT_FALSE(settings->IsRefusedAtStart()) << "a missing file starts with the defaults";
    EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{"*"});
}

struct CaughtCase {
    const char* name;
    std::string text;
    const char* line;
};

// An editor that truncates the file and writes it anew can be caught in between: empty, cut short, or
// a file that never had the section. None of them may turn the settings into the defaults (AllowFdsIP
// "*" would let every address in); the whole file is loaded at the next look.
TEST_F(Settings, FileCaughtEmptyOrCutShortAtAReloadKeepsTheSettings)
{
    const char* const noSection = "Error: Tervan.cfg has no Tervan section; keeping the current settings.";
    const char* const cut = "Error: Tervan.cfg ends inside a section (cut short or still being written); "
                            "keeping the current settings.";
    const std::string whole = "Tervan {\n    ServerIP 10.0.0.1;\n    AllowFdsIP {\n        10.0.0.*;\n    };\n};\n";
    const CaughtCase cases[] = {
        {"truncated", "", noSection},
        {"only blank lines", "\n\n", noSection},
        {"cut inside the list", whole.substr(0, whole.find("10.0.0.*")), cut},
        {"cut before the last brace", whole.substr(0, whole.rfind("};")), cut},
        {"cut inside a line", whole.substr(0, whole.find("0.1;")), cut},
        {"another section only", "Other {\n    ServerIP 10.0.0.9;\n};\n", noSection},
    };
    for (const CaughtCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(whole);
        Create();

        const std::uint64_t reloads = ReadMetric(g_metrics.settingsReloads);
        const std::uint64_t failures = ReadMetric(g_metrics.settingsReloadFailures);
        WriteConfig(c.text);
        EXPECT_EQ(Pass(61.0f), Lines{c.line});
        EXPECT_EQ(Text(settings->ServerIP), "10.0.0.1");
        EXPECT_EQ(ToVector(settings->AllowFdsIP), std::vector<std::string>{"10.0.0.*"});
        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 1u);
        EXPECT_EQ(Pass(61.0f), Lines{}) << "the same episode is reported once";
        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 1u) << "the gauge holds while the file stays refused";
        EXPECT_EQ(ReadMetric(g_metrics.settingsReloads), reloads + 1) << "a refused reload is a reload";
        EXPECT_EQ(ReadMetric(g_metrics.settingsReloadFailures), failures + 1) << "counted once per episode";

        WriteConfig("Tervan {\n    ServerIP 10.0.0.2;\n    AllowFdsIP {\n        10.0.0.*;\n    };\n};\n");
        EXPECT_EQ(Pass(61.0f), Concat({ReloadLine}, Summary("10.0.0.2", "Yes", "Yes", "Yes", 0, 1)));
        EXPECT_EQ(ReadMetric(g_metrics.settingsFileRefused), 0u);
        coretest::ResetProcessObjects();
    }
}

// Some editors save without a line feed after the last line; that line still counts.
TEST_F(Settings, LastLineWithoutALineFeedIsRead)
{
    WriteConfig("Tervan {\r\n    FakePing 0;\r\n    AllowFdsIP {\r\n        10.0.0.*;\r\n    };\r\n    WriteLog 0;\r\n};");
    EXPECT_EQ(Create(), Summary("", "No", "Yes", "No", 0, 1));
}

// A file that changes while it is read is not used; the next look tries again.
TEST_F(Settings, FileThatChangesWhileItIsReadIsLeftForTheNextLook)
{
    const std::string text = "Tervan {\n    ServerIP 10.0.0.1;\n    AllowFdsIP {\n        10.0.0.*;\n    };\n};\n";
    WriteConfig(text);
    Create();
    // A writer that changes the file without pause: it appends a comment line and cuts it off again,
    // so the file always holds the whole text while its size and time change all the time. Some look
    // catches it during the read (how soon depends on the machine's load), and that look must keep
    // the settings and say so.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            {
                std::ofstream out("Tervan.cfg", std::ios::binary | std::ios::app);
                out << "// more\n";
            }
            std::error_code ignored;
            std::filesystem::resize_file("Tervan.cfg", text.size(), ignored);
        }
    });
    const std::string changing = "Tervan.cfg changed while it was read; keeping the current settings until the next look.";
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        Lines log = Pass(61.0f);
        // Looks that came between two changes applied the file, each with its summary; on a slow
        // machine several come within one second, and the repeat limiter's count of the summary lines
        // it held back may be written in the pass that catches the change. That count is about those
        // earlier looks, not this one.
        log.erase(std::remove_if(log.begin(), log.end(),
                                 [](const std::string& line) { return line.rfind("Repeated ", 0) == 0; }),
                  log.end());
        caught = std::find(log.begin(), log.end(), changing) != log.end();
        if (caught) {
            EXPECT_EQ(log, Lines{changing});
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(caught) << "no look saw the file change while it was read";
    EXPECT_EQ(Text(settings->ServerIP), "10.0.0.1");
}

struct RewriteCase {
    const char* name;
    const char* address; // the rewritten file's address; its length decides whether the size changes
    long nanoseconds;    // of the rewritten file's time, within the loaded file's second
};

// An editor that truncates and rewrites: the look can catch the file in between, and the full file
// then has a time within the same second.
TEST_F(Settings, ChangeWithinTheSameSecondIsLoaded)
{
    const long long second = 1700000000;
    const RewriteCase cases[] = {
        {"same time, other size", "10.0.0.222", 0},
        {"same size, half a second later", "10.0.0.2", 500000000},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        coretest::WriteWholeFile("Tervan.cfg", "Tervan {\n    ServerIP 10.0.0.1;\n};\n");
        ASSERT_TRUE(SetFileWriteTime("Tervan.cfg", second, 0));
        Create();

        coretest::WriteWholeFile("Tervan.cfg", std::string("Tervan {\n    ServerIP ") + c.address + ";\n};\n");
        ASSERT_TRUE(SetFileWriteTime("Tervan.cfg", second, c.nanoseconds));
        Lines log = Pass(61.0f);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), ReloadLine);
        EXPECT_EQ(Text(settings->ServerIP), c.address);
        coretest::ResetProcessObjects();
    }
}

// A time of 0 was taken for "nothing loaded yet", and -1 for "unreadable".
TEST_F(Settings, FileWithTheEarliestModificationTimesIsLoaded)
{
    for (long long seconds : {0LL, -1LL}) {
        SCOPED_TRACE(seconds);
        coretest::WriteWholeFile("Tervan.cfg", "Tervan {\n    ServerIP 10.0.0.7;\n    FakePing 0;\n};\n");
        ASSERT_TRUE(SetFileWriteTime("Tervan.cfg", seconds, 0));
        EXPECT_EQ(Create(), Concat({AllowWarning}, Summary("10.0.0.7", "No", "Yes", "Yes", 0, 1)));
        EXPECT_EQ(Text(settings->ServerPassword), "plumtwigham");
        EXPECT_EQ(Text(settings->ServerListHost), "") << "empty: the chat server itself is asked";
        EXPECT_EQ(settings->ServerListPort, 4005);
        EXPECT_EQ(Pass(61.0f), Lines{}) << "an unchanged file is not loaded again";
        coretest::ResetProcessObjects();
    }
}

} // namespace
