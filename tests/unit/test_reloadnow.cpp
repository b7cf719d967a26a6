// Reload now: the look at Tervan.cfg that a signal or the service manager asks for, and the answer
// file through which the running Tervan tells `tervan --reload` what came of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanreload.h"
#include "tervansettings.h"

namespace {

std::string Text(const aString& text)
{
    return text.GetBuffer() ? std::string(text.GetBuffer(), text.GetLength()) : std::string();
}

class ReloadNow : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind"; }
    void TearDown() override { coretest::ResetProcessObjects(); }

    // Writes the file with the next second as its modification time, so that a rewrite of the same
    // size is still a change.
    void Write(const std::string& text)
    {
        coretest::WriteWholeFile("Tervan.cfg", text);
        m_time += std::chrono::seconds(1);
        std::filesystem::last_write_time("Tervan.cfg", m_time);
    }

    coretest::ScratchDirectory directory;

private:
    std::filesystem::file_time_type m_time = std::filesystem::file_time_type::clock::now();
};

// One settings object through a sequence of files, each looked at once at once: what was applied,
// what was refused and why, and the settings in force after each.
TEST_F(ReloadNow, LookNowAppliesAChangedFileAndRefusesABrokenOneKeepingTheSettings)
{
    Write("Tervan {\n    ServerIP 10.0.0.1;\n};\n");
    testing::internal::CaptureStdout();
    TervanSettings* settings = A_NEW TervanSettings();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Text(settings->ServerIP), "10.0.0.1");

    enum Step { Rewrite, Remove, Keep };
    struct Case {
        const char* what;
        Step step;
        std::string text;
        bool accepted;
        bool applied;
        std::string reason; // contained in the reason given
        const char* serverIP; // in force afterwards
    };
    const Case cases[] = {
        {"the same file again", Keep, "", true, false, "", "10.0.0.1"},
        {"a changed file", Rewrite, "Tervan {\n    ServerIP 10.0.0.2;\n};\n", true, true, "", "10.0.0.2"},
        {"a file without the section", Rewrite, "Other {\n    ServerIP 10.0.0.3;\n};\n", false, false,
         "Tervan.cfg has no Tervan section", "10.0.0.2"},
        {"a file cut short", Rewrite, "Tervan {\n    ServerIP 10.0.0.4;\n", false, false,
         "Tervan.cfg ends inside a section", "10.0.0.2"},
        {"the same cut file again", Keep, "", false, false, "Tervan.cfg ends inside a section", "10.0.0.2"},
        {"a file too large", Rewrite, "Tervan {\n    ServerIP 10.0.0.5;\n};\n" + std::string(1024 * 1024, ';'),
         false, false, "larger than 1024 KiB", "10.0.0.2"},
        {"no file", Remove, "", false, false, "Tervan.cfg cannot be read", "10.0.0.2"},
        {"a good file once more", Rewrite, "Tervan {\n    ServerIP 10.0.0.6;\n};\n", true, true, "", "10.0.0.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.step == Rewrite)
            Write(c.text);
        else if (c.step == Remove)
            std::filesystem::remove("Tervan.cfg");
        bool applied = !c.applied;
        aString reason;
        testing::internal::CaptureStdout();
        const bool accepted = settings->LookNow(applied, reason);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, c.accepted);
        if (accepted) {
            EXPECT_EQ(applied, c.applied);
        }
        EXPECT_NE(Text(reason).find(c.reason), std::string::npos) << Text(reason);
        EXPECT_EQ(Text(settings->ServerIP), c.serverIP);
    }
}

TEST(ReloadAnswerText, AnswersReadBackAsWrittenAndPartialTextsAreNoAnswer)
{
    TervanReloadAnswer refused;
    refused.pid = 4321;
    refused.number = 7;
    refused.outcome = TervanReloadAnswer::Refused;
    refused.reason = "Tervan.cfg has no Tervan section\nsecond line";
    TervanReloadAnswer parsed;
    ASSERT_TRUE(ParseReloadAnswer(FormatReloadAnswer(refused), parsed));
    EXPECT_EQ(parsed.pid, 4321);
    EXPECT_EQ(parsed.number, 7u);
    EXPECT_EQ(parsed.outcome, TervanReloadAnswer::Refused);
    EXPECT_EQ(parsed.reason, "Tervan.cfg has no Tervan section second line"); // one line in the file

    const char* const notAnswers[] = {
        "",
        "pid 12\nanswer 3\noutcome applied", // the last line is cut short
        "pid 12\nanswer 3\n",                // no outcome
        "answer 3\noutcome applied\n",       // no process
        "pid 0\nanswer 3\noutcome applied\n",
        "pid 12\nanswer -3\noutcome applied\n",
        "pid 12\nanswer 3\noutcome maybe\n",
        "pid 12\nanswer 3\noutcome applied\nextra line\n",
    };
    for (const char* text : notAnswers) {
        SCOPED_TRACE(text);
        TervanReloadAnswer answer;
        answer.number = 99;
        EXPECT_FALSE(ParseReloadAnswer(text, answer));
        EXPECT_EQ(answer.number, 99u) << "a text that is no answer changed the answer";
    }
}

std::string ReadAnswerText()
{
    return coretest::ReadWholeFile(ReloadAnswerFileName);
}

TEST(ReloadAnswerFile, StartNumbersTheAnswersAndStopRemovesOnlyItsOwnFile)
{
    coretest::ScratchDirectory directory;
    TervanReloadAnswer answer;
    {
        TervanReloadAnswers answers;
        answers.Start();
        ASSERT_TRUE(ParseReloadAnswer(ReadAnswerText(), answer));
        EXPECT_EQ(answer.pid, CurrentProcessId());
        EXPECT_EQ(answer.number, 0u);
        EXPECT_EQ(answer.outcome, TervanReloadAnswer::Started);

        const TervanReloadAnswer::Outcome outcomes[] = {TervanReloadAnswer::Applied, TervanReloadAnswer::Refused,
                                                        TervanReloadAnswer::Unchanged};
        unsigned long long number = 0;
        for (TervanReloadAnswer::Outcome outcome : outcomes) {
            ASSERT_TRUE(answers.Answer(outcome, outcome == TervanReloadAnswer::Refused ? "why" : ""));
            ASSERT_TRUE(ParseReloadAnswer(ReadAnswerText(), answer));
            EXPECT_EQ(answer.number, ++number);
            EXPECT_EQ(answer.outcome, outcome);
            EXPECT_EQ(answer.reason, outcome == TervanReloadAnswer::Refused ? "why" : "");
        }
        EXPECT_FALSE(coretest::FileExists("Tervan.reload.new")) << "the temporary file stayed";
        answers.Stop();
        EXPECT_FALSE(coretest::FileExists(ReloadAnswerFileName));
    }
    {
        // Another Tervan started in the same directory since: its file stays.
        TervanReloadAnswers answers;
        answers.Start();
        TervanReloadAnswer other;
        other.pid = CurrentProcessId() + 1;
        coretest::WriteWholeFile(ReloadAnswerFileName, FormatReloadAnswer(other));
        answers.Stop();
        ASSERT_TRUE(ParseReloadAnswer(ReadAnswerText(), answer));
        EXPECT_EQ(answer.pid, other.pid);
    }
}

// The command refuses before it signals anything when the directory's Tervan is not the one named.
TEST(ReloadCommand, NothingIsSentWithoutAnAnswerFileOfTheNamedProcess)
{
    coretest::ScratchDirectory directory;
    const long long self = CurrentProcessId();
    if (ReloadRequestUnavailableReason()) {
        // Windows: the service manager takes the request, and the command says how.
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunReloadCommand(self), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("sc control Tervan paramchange"), std::string::npos);
        return;
    }
    // This process has no handler for the request: were it sent, the test runner would end.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunReloadCommand(self), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no Tervan.reload here"), std::string::npos);

    TervanReloadAnswer other;
    other.pid = self + 1;
    coretest::WriteWholeFile(ReloadAnswerFileName, FormatReloadAnswer(other));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunReloadCommand(self), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is process " + std::to_string(self + 1) + ", not " +
                                                           std::to_string(self)),
              std::string::npos);
}

} // namespace
