// Tests of the event log that need POSIX: the log file when the process runs out of descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanlog.h"
#include "tervansettings.h"

namespace {

// Takes every descriptor up to a lowered limit, and gives all back (limit included) when it ends.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit low = m_saved;
        low.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 8);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            int descriptor = open("/dev/null", O_RDONLY);
            if (descriptor < 0)
                break;
            m_taken.push_back(descriptor);
        }
    }

    ~DescriptorsUsedUp()
    {
        for (int descriptor : m_taken)
            close(descriptor);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

    bool NoneLeft() const { return open("/dev/null", O_RDONLY) < 0 && errno == EMFILE; }

private:
    static int HighestOpenDescriptor()
    {
        int probe = dup(0);
        int highest = probe;
        close(probe);
        for (int descriptor = probe; descriptor < probe + 4096; ++descriptor) {
            if (fcntl(descriptor, F_GETFD) != -1)
                highest = descriptor;
        }
        return highest;
    }

    struct rlimit m_saved;
    std::vector<int> m_taken;
};

TEST(EventLogPosix, TheFileTakesLinesWhenTheProcessIsOutOfDescriptors)
{
    coretest::ScratchDirectory directory;
    testing::internal::CaptureStdout();
    A_NEW TervanSettings(); // no Tervan.cfg: WriteLog is on
    LogMessage("before the limit");
    {
        DescriptorsUsedUp used;
        ASSERT_TRUE(used.NoneLeft());
        LogMessage("at the limit");
    }
    LogMessage("after the limit");
    std::string console = testing::internal::GetCapturedStdout();
    std::string file = coretest::ReadWholeFile("Tervan.log");
    coretest::ResetProcessObjects();

    for (const char* text : {"before the limit", "at the limit", "after the limit"}) {
        EXPECT_NE(console.find(text), std::string::npos) << text;
        EXPECT_NE(file.find(text), std::string::npos) << text;
    }
}

} // namespace
