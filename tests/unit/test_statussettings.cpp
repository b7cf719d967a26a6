// test_statussettings.cpp - StatusPort and StatusIP are taken only in their exact forms; a bad value is kept out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanframemanager.h"
#include "tervanlog.h"
#include "tervansettings.h"

namespace {

using Lines = std::vector<std::string>;

class StatusSettings : public testing::Test {
protected:
    void TearDown() override
    {
        // Counts of repeated lines (the summary's rules, many reloads within a second) are written
        // while the settings they read still exist.
        CloseEventLog();
        coretest::ResetProcessObjects();
    }

    // Writes Tervan.cfg with the given status lines and a modification time no earlier write had.
    void WriteConfig(const std::string& statusLines)
    {
        std::filesystem::remove_all("Tervan.cfg");
        coretest::WriteWholeFile("Tervan.cfg", "Tervan {\n" + statusLines + "};\n");
        m_fileTime += std::chrono::seconds(100);
        std::filesystem::last_write_time("Tervan.cfg", m_fileTime);
    }

    // The error lines of the next reload.
    Lines Reload()
    {
        if (!g_frameManager)
            g_frameManager = A_NEW TervanFrameManager();
        g_frameManager->SetFrameTime(TervanSettings::ReloadInterval + 1.0f);
        testing::internal::CaptureStdout();
        settings->Frame();
        Lines lines = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.rfind("Error:", 0) != 0; }),
                    lines.end());
        return lines;
    }

    coretest::ScratchDirectory directory;
    TervanSettings* settings = nullptr;

private:
    std::filesystem::file_time_type m_fileTime = std::filesystem::file_time_type::clock::now();
};

TEST_F(StatusSettings, BadValuesAreErrorLinesAndTheCurrentValuesStay)
{
    WriteConfig("    StatusPort 4080;\n    StatusIP 127.0.0.2;\n");
    testing::internal::CaptureStdout();
    settings = A_NEW TervanSettings();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(settings->StatusPort, 4080);
    ASSERT_EQ(std::string(settings->StatusIP.GetBuffer()), "127.0.0.2");

    // Every file holds both keys (a missing key means its default); one value at a time is bad.
    struct ValueCase {
        const char* port;
        const char* ip;
        Lines errors;
        int expectedPort;
        const char* expectedIP;
    };
    const std::string keepPort = " is not a whole number from 0 to 65535; keeping ";
    const std::string keepIP = " is not a dotted address such as 127.0.0.1; keeping ";
    const ValueCase cases[] = {
        {"41234xyz", "127.0.0.2", {"Error: StatusPort \"41234xyz\"" + keepPort + "4080."}, 4080, "127.0.0.2"},
        {"65536", "127.0.0.2", {"Error: StatusPort \"65536\"" + keepPort + "4080."}, 4080, "127.0.0.2"},
        {"-1", "127.0.0.2", {"Error: StatusPort \"-1\"" + keepPort + "4080."}, 4080, "127.0.0.2"},
        {"80.5", "127.0.0.2", {"Error: StatusPort \"80.5\"" + keepPort + "4080."}, 4080, "127.0.0.2"},
        {"65535", "127.0.0.2", {}, 65535, "127.0.0.2"},
        {"4080", "localhost", {"Error: StatusIP \"localhost\"" + keepIP + "127.0.0.2."}, 4080, "127.0.0.2"},
        {"4080", "status.example.net", {"Error: StatusIP \"status.example.net\"" + keepIP + "127.0.0.2."}, 4080,
         "127.0.0.2"},
        {"4080", "127.1", {"Error: StatusIP \"127.1\"" + keepIP + "127.0.0.2."}, 4080, "127.0.0.2"},
        {"4080", "10.0.0.256", {"Error: StatusIP \"10.0.0.256\"" + keepIP + "127.0.0.2."}, 4080, "127.0.0.2"},
        {"4080", "10.0.0.1.", {"Error: StatusIP \"10.0.0.1.\"" + keepIP + "127.0.0.2."}, 4080, "127.0.0.2"},
        // The system would read "010" as octal and listen on 192.168.1.8.
        {"4080", "192.168.001.010", {"Error: StatusIP \"192.168.001.010\"" + keepIP + "127.0.0.2."}, 4080,
         "127.0.0.2"},
        {"5x", "0.0.0.0", {"Error: StatusPort \"5x\"" + keepPort + "4080."}, 4080, "0.0.0.0"},
        {"0", "10.0.0.1", {}, 0, "10.0.0.1"},
    };
    for (const ValueCase& c : cases) {
        const std::string lines = std::string("    StatusPort ") + c.port + ";\n    StatusIP " + c.ip + ";\n";
        WriteConfig(lines);
        EXPECT_EQ(Reload(), c.errors) << lines;
        EXPECT_EQ(settings->StatusPort, c.expectedPort) << lines;
        EXPECT_EQ(std::string(settings->StatusIP.GetBuffer()), c.expectedIP) << lines;
    }

    WriteConfig(""); // without the keys: off, on the default address
    EXPECT_EQ(Reload(), Lines{});
    EXPECT_EQ(settings->StatusPort, 0);
    EXPECT_EQ(std::string(settings->StatusIP.GetBuffer()), "127.0.0.1");
}

} // namespace
