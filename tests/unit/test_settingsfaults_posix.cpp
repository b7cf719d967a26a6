// Settings faults that need POSIX: no descriptor left at a reload, and a named pipe called Tervan.cfg.
// Neither may change the settings, and neither may hold the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "amemory.h"
#include "coretestsupport.h"
#include "piperescue_posix.h"
#include "tervanframemanager.h"
#include "tervansettings.h"

namespace {

using Lines = std::vector<std::string>;

const char* const KeptLine = "Error: Unable to read Tervan.cfg; keeping the current settings.";
const char* const ReloadLine = "Settings have been changed. Reloading...";
const char* const KeptConfig = "Tervan {\n    ServerIP 10.0.0.1;\n    AllowFdsIP {\n        10.0.0.*;\n    };\n};\n";

// Takes every descriptor below a lowered limit, as idle connections do on a host with a low one.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        if (lowered.rlim_cur > 256)
            lowered.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &lowered);
        m_held.reserve(256);
        for (;;) {
            int descriptor = open("/dev/null", O_RDONLY);
            if (descriptor < 0) {
                m_lastError = errno;
                break;
            }
            m_held.push_back(descriptor);
        }
    }
    ~DescriptorsExhausted() { Release(); }

    int LastError() const { return m_lastError; }

    void Release()
    {
        for (int descriptor : m_held)
            close(descriptor);
        m_held.clear();
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
    int m_lastError = 0;
};

class SettingsFaultsPosix : public testing::Test {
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

    void Create()
    {
        testing::internal::CaptureStdout();
        settings = A_NEW TervanSettings();
        testing::internal::GetCapturedStdout();
        g_frameManager = A_NEW TervanFrameManager();
        g_frameManager->SetFrameTime(61.0f);
    }

    Lines Pass()
    {
        testing::internal::CaptureStdout();
        settings->Frame();
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    void ExpectKeptSettings()
    {
        EXPECT_STREQ(settings->ServerIP.GetBuffer(), "10.0.0.1");
        ASSERT_EQ(settings->AllowFdsIP.GetCount(), 1u) << "the kept list, not \"*\"";
        EXPECT_STREQ(settings->AllowFdsIP.Get(0).GetBuffer(), "10.0.0.*");
    }

    coretest::ScratchDirectory directory;
    TervanSettings* settings = nullptr;

private:
    std::filesystem::file_time_type m_fileTime = std::filesystem::file_time_type::clock::now();
};

TEST_F(SettingsFaultsPosix, NoDescriptorLeftAtAReloadKeepsTheSettings)
{
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker tests memory through a pipe of its own before it trusts an
    // object's type; with no descriptor left that fails, and it reports a sound object as broken.
    // The normal build runs this test.
    GTEST_SKIP() << "SKIPPED under the sanitizers: their own type check needs a free descriptor";
#endif
    WriteConfig(KeptConfig);
    Create();
    WriteConfig("Tervan {\n    ServerIP 10.0.0.2;\n};\n");

    // The captured console is a file: it is opened before the descriptors run out and read after.
    testing::internal::CaptureStdout();
    DescriptorsExhausted exhausted;
    settings->Frame();
    exhausted.Release();
    Lines log = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());

    EXPECT_EQ(exhausted.LastError(), EMFILE);
    EXPECT_EQ(log, Lines{KeptLine});
    ExpectKeptSettings();

    log = Pass();
    ASSERT_FALSE(log.empty()) << "with descriptors again the changed file is loaded";
    EXPECT_EQ(log.front(), ReloadLine);
    EXPECT_STREQ(settings->ServerIP.GetBuffer(), "10.0.0.2");
}

TEST_F(SettingsFaultsPosix, NamedPipeCalledTervanCfgIsNotOpenedAndKeepsTheSettings)
{
    WriteConfig(KeptConfig);
    Create();
    std::filesystem::remove("Tervan.cfg");
    ASSERT_EQ(mkfifo("Tervan.cfg", 0600), 0);

    coretest::PipeRescue rescue("Tervan.cfg", std::chrono::seconds(5));
    EXPECT_EQ(Pass(), Lines{KeptLine});
    EXPECT_FALSE(rescue.SteppedIn()) << "the look waited for a writer to the pipe";
    ExpectKeptSettings();
}

// A named pipe is there, and no file to use: the start stops rather than take the defaults.
TEST_F(SettingsFaultsPosix, NamedPipeCalledTervanCfgAtStartIsNotOpenedAndStopsTheStart)
{
    ASSERT_EQ(mkfifo("Tervan.cfg", 0600), 0);
    coretest::PipeRescue rescue("Tervan.cfg", std::chrono::seconds(5));
    Create();
    EXPECT_FALSE(rescue.SteppedIn()) << "start-up waited for a writer to the pipe";
    EXPECT_TRUE(settings->IsRefusedAtStart());
    EXPECT_EQ(settings->AllowFdsIP.GetCount(), 0u) << "never \"*\"";
}

// A link to nothing is there as well: its target may be an operator's configuration elsewhere.
TEST_F(SettingsFaultsPosix, LinkToNothingCalledTervanCfgAtStartStopsTheStart)
{
    ASSERT_EQ(symlink("elsewhere/Tervan.cfg", "Tervan.cfg"), 0);
    Create();
    EXPECT_TRUE(settings->IsRefusedAtStart());
    EXPECT_EQ(settings->AllowFdsIP.GetCount(), 0u) << "never \"*\"";
}

} // namespace
