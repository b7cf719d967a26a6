// A configuration file that changes every second, sometimes caught half-written: the settings reload
// once a minute, take what a whole file holds at that moment, keep theirs when the file is cut short,
// and never stop working.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanframemanager.h"
#include "tervansettings.h"

namespace {

const char* const ReloadLine = "Settings have been changed. Reloading...";
const char* const CutLine = "Error: Tervan.cfg ends inside a section (cut short or still being written); "
                            "keeping the current settings.";

class RestlessConfig : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind"; }
    void TearDown() override { coretest::ResetProcessObjects(); }

    // Rewrites the file with the next second as its modification time.
    void Rewrite(const std::string& text)
    {
        coretest::WriteWholeFile("Tervan.cfg", text);
        m_time += std::chrono::seconds(1);
        std::filesystem::last_write_time("Tervan.cfg", m_time);
    }

    // One pass of the given length; returns what it logged.
    std::vector<std::string> Pass(float seconds)
    {
        g_frameManager->SetFrameTime(seconds);
        testing::internal::CaptureStdout();
        settings->Frame();
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    coretest::ScratchDirectory directory;
    TervanSettings* settings = nullptr;

private:
    std::filesystem::file_time_type m_time = std::filesystem::file_time_type::clock::now();
};

TEST_F(RestlessConfig, FileChangedEverySecondIsReloadedOncePerMinuteWithWhatItHoldsThen)
{
    Rewrite("Tervan {\n    ServerIP 10.0.0.0;\n};\n");
    testing::internal::CaptureStdout();
    settings = A_NEW TervanSettings();
    testing::internal::GetCapturedStdout();
    g_frameManager = A_NEW TervanFrameManager();

    std::vector<int> reloadedAt;
    std::string loaded = "10.0.0.0";
    for (int second = 1; second <= 185; ++second) {
        // The second look catches a write half-way: the section is never closed and the line with the
        // address has no line feed yet. Such a file is not used: the settings stay as they were.
        std::string address = "10.0.0." + std::to_string(second);
        const bool halfWritten = second == 122;
        if (halfWritten)
            Rewrite("Tervan {\n    ServerIP " + address.substr(0, 6));
        else
            Rewrite("Tervan {\n    ServerIP " + address + ";\n    FakePing 0;\n};\n");

        std::vector<std::string> log = Pass(1.0f);
        if (log.empty())
            continue;
        reloadedAt.push_back(second);
        if (halfWritten) {
            EXPECT_EQ(log, std::vector<std::string>{CutLine});
        } else {
            EXPECT_EQ(log.front(), ReloadLine);
            loaded = address;
        }
        EXPECT_EQ(settings->ServerIP.IsEmpty() ? "" : std::string(settings->ServerIP.GetBuffer()), loaded)
            << "at second " << second;
        EXPECT_FALSE(settings->FakePing) << "at second " << second;
    }
    // The first look comes in the first pass after 60 seconds have added up, then every 61 passes.
    EXPECT_EQ(reloadedAt, (std::vector<int>{61, 122, 183}));
}

} // namespace
