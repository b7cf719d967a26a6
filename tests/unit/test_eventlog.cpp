// Tests of the event log: the console and file line forms, the WriteLog switch, and odd messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "amemory.h"
#include "aplatform.h"
#include "coretestsupport.h"
#include "testplatform.h"
#include "tervanlog.h"
#include "tervansettings.h"

namespace {

using coretest::FileExists;
using coretest::ReadWholeFile;

std::string LocalDate(time_t when)
{
    struct tm local;
    aLocalTime(static_cast<long long>(when), local);
    char text[16];
    std::strftime(text, sizeof(text), "%d-%m-%Y", &local);
    return text;
}

class EventLog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind";
        // Without a Tervan.cfg every switch is on, WriteLog included.
        testing::internal::CaptureStdout();
        A_NEW TervanSettings();
        testing::internal::GetCapturedStdout();
        CloseEventLog(); // the summary opened the file; Windows frees a deleted file's name only at its close
        std::filesystem::remove("Tervan.log");
        ASSERT_TRUE(g_settings && g_settings->WriteLog);
    }

    void TearDown() override { coretest::ResetProcessObjects(); }

    // Runs one log call and returns the console output.
    std::string Log(const std::function<void()>& call)
    {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }

    coretest::ScratchDirectory directory;
};

struct MessageCase {
    const char* title;
    std::function<void()> call;
    std::string text; // what the message should read after formatting
};

TEST_F(EventLog, ConsoleAndFileLinesCarryTheMessageAndTheSameSecond)
{
    const std::string longText(20000, 'x');
    const MessageCase cases[] = {
        {"plain", [] { LogMessage("Settings have been changed. Reloading..."); },
         "Settings have been changed. Reloading..."},
        {"arguments", [] { LogMessage("[%s] connected on port %d", "nick", 4005); }, "[nick] connected on port 4005"},
        {"percent in an argument stays literal", [] { LogMessage("[%s] says %s", "100%nick", "%d %s %n"); },
         "[100%nick] says %d %s %n"},
        {"escaped percent", [] { LogMessage("50%% done"); }, "50% done"},
        {"empty message", [] { LogMessage("%s", ""); }, ""},
        {"longer than any fixed buffer", [&] { LogMessage("%s", longText.c_str()); }, longText},
    };
    const std::regex consoleForm(R"(\[(\d\d):(\d\d):(\d\d)\] ([^\n]*)\n)");
    // The file is written in text mode, so it ends in the platform's line end (taken literally).
    const std::regex fileForm(R"(\[(\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d):(\d\d)\] ([^\r\n]*))" +
                              std::string(TextModeLineEnd));

    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.title);
        CloseEventLog(); // each case starts a fresh file
        std::filesystem::remove("Tervan.log");
        time_t before = time(nullptr);
        std::string console = Log(c.call);
        time_t after = time(nullptr);
        std::string file = ReadWholeFile("Tervan.log");

        std::smatch consoleParts, fileParts;
        ASSERT_TRUE(std::regex_match(console, consoleParts, consoleForm)) << console.substr(0, 200);
        ASSERT_TRUE(std::regex_match(file, fileParts, fileForm)) << file.substr(0, 200);
        EXPECT_TRUE(consoleParts[4] == c.text);
        EXPECT_TRUE(fileParts[7] == c.text);
        EXPECT_EQ(consoleParts[1].str() + consoleParts[2].str() + consoleParts[3].str(),
                  fileParts[4].str() + fileParts[5].str() + fileParts[6].str());
        std::string date = fileParts[1].str() + "-" + fileParts[2].str() + "-" + fileParts[3].str();
        EXPECT_TRUE(date == LocalDate(before) || date == LocalDate(after)) << date;
    }
}

TEST_F(EventLog, FileIsAppendedToAndRecreatedAfterDeletion)
{
    coretest::WriteWholeFile("Tervan.log", "earlier line\n");
    Log([] { LogMessage("first"); });
    std::vector<std::string> lines = coretest::SplitLines(ReadWholeFile("Tervan.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find("] first"), std::string::npos);

    if (LeaveOutUnderWine("a deleted log file", "Wine keeps a deleted file that is still open reachable by its name"))
        return;
    std::filesystem::remove("Tervan.log"); // while the log holds it open
    Log([] { LogMessage("second"); });
    lines = coretest::SplitLines(ReadWholeFile("Tervan.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] second"), std::string::npos);
}

TEST_F(EventLog, WithWriteLogOffNoFileIsCreated)
{
    g_settings->WriteLog = false;
    std::string console = Log([] { LogMessage("console only"); });
    EXPECT_FALSE(std::filesystem::exists("Tervan.log"));
    EXPECT_NE(console.find("] console only\n"), std::string::npos);

    // A later change of the switch takes effect with the next message.
    g_settings->WriteLog = true;
    Log([] { LogMessage("to the file"); });
    EXPECT_NE(ReadWholeFile("Tervan.log").find("] to the file" + std::string(TextModeLineEnd)), std::string::npos);
}

TEST_F(EventLog, WithoutSettingsOnlyTheConsoleIsWritten)
{
    coretest::ResetProcessObjects();
    std::string console = Log([] { LogMessage("before the settings exist"); });
    EXPECT_NE(console.find("] before the settings exist\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("Tervan.log"));
}

TEST_F(EventLog, ConsoleLineIsWrittenWhenTheFileCannotBeOpened)
{
    std::filesystem::create_directory("Tervan.log");
    std::string console = Log([] { LogMessage("still shown"); });
    EXPECT_NE(console.find("] still shown\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory("Tervan.log"));
}

// Counts the copies of `line` among the texts, and the copies that report lines say were left out.
void CountCopies(const std::vector<std::string>& texts, const std::string& line, unsigned& written, unsigned& counted)
{
    const std::regex report("Repeated (\\d+) more times within one second and not logged: (.*)");
    written = counted = 0;
    for (const std::string& text : texts) {
        std::smatch parts;
        if (text == line)
            ++written;
        else if (std::regex_match(text, parts, report) && parts[2] == line)
            counted += static_cast<unsigned>(std::stoul(parts[1]));
    }
}

TEST_F(EventLog, AFloodOfOneLineIsCutToTenASecondAndTheRestIsCountedOnceTheSecondIsOver)
{
    const unsigned copies = 30;
    testing::internal::CaptureStdout();
    for (unsigned i = 0; i < copies; ++i)
        LogMessage("STARTG from a peer");
    LogMessage("another line");
    // The count of a second comes out when it is over, without another message: the frame loop's
    // flush reports it.
    const long long deadline = aMonotonicMilliseconds() + 5000;
    while (ReadWholeFile("Tervan.log").find("Repeated ") == std::string::npos && aMonotonicMilliseconds() < deadline)
        FlushLogRepeats();
    std::vector<std::string> console = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());

    // The copies fall into at most two seconds on any machine that logs 30 lines within a second.
    unsigned written = 0, counted = 0;
    CountCopies(console, "STARTG from a peer", written, counted);
    EXPECT_GE(written, 10u);
    EXPECT_LE(written, 20u);
    EXPECT_EQ(written + counted, copies) << "every copy is written or counted";
    EXPECT_NE(std::find(console.begin(), console.end(), "another line"), console.end());

    std::vector<std::string> file;
    for (const std::string& line : coretest::SplitLines(ReadWholeFile("Tervan.log")))
        file.push_back(std::regex_replace(line, std::regex("^\\[[-0-9: ]*\\] |\r$"), ""));
    EXPECT_EQ(file, console) << "the file has the same lines as the console";
}

} // namespace
