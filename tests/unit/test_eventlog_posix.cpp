// Tests of the event log that need POSIX: the log file when the process runs out of descriptors.
#include <gtest/gtest.h>

#include "amemory.h"
#include "coretestsupport.h"
#include "descriptorsusedup_posix.h"
#include "tervanlog.h"
#include "tervansettings.h"

namespace {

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
