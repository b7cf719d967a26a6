// Tests of the event log: the console and file line forms, the WriteLog switch, and odd messages.
#include <gtest/gtest.h>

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

    std::filesystem::remove("Tervan.log");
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

} // namespace
