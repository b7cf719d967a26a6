// test_platform.cpp - the small operating-system services: clocks, sleeping, directories, file times.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "aplatform.h"
#include "scoped_time_zone.h"
#include "temp_directory.h"
#include "testplatform.h"

namespace {

// Runs the platform calls against the real clock, file system and threads, so results that depend
// on time are checked against bounds taken around the call. The tests that need files get their
// paths from PathOf and MakeFile. The time zone test sets its own zone first, so its offsets do
// not depend on the machine's setting.
class PlatformTest : public TempDirectoryTest {};

TEST_F(PlatformTest, MonotonicClockCountsSleptTime)
{
    const long long before = aMonotonicMilliseconds();
    EXPECT_GE(before, 0);
    aSleepMilliseconds(30);
    const long long after = aMonotonicMilliseconds();
    EXPECT_GE(after - before, 30);
    EXPECT_LT(after - before, 5000);
}

TEST_F(PlatformTest, MakeDirectoryAcceptsAnExistingDirectoryButNotAFile)
{
    const std::string fresh = PathOf("fresh");
    EXPECT_TRUE(aMakeDirectory(fresh.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_TRUE(aMakeDirectory(fresh.c_str()));
    EXPECT_FALSE(aMakeDirectory(MakeFile("plain.txt", "x").c_str()));
    // The parent does not exist, so this fails: missing levels are not created along the way.
    EXPECT_FALSE(aMakeDirectory(PathOf("missing/parent").c_str()));
}

TEST_F(PlatformTest, FileModificationTime)
{
    const long long before = static_cast<long long>(time(nullptr));
    const std::string path = MakeFile("stamp.txt", "x");
    long long seconds = -1;
    ASSERT_TRUE(aGetFileModificationTime(path.c_str(), seconds));
    // Two seconds of slack either way allow for file times coarser than, or slightly off, the
    // clock that time() reads.
    EXPECT_GE(seconds, before - 2);
    EXPECT_LE(seconds, static_cast<long long>(time(nullptr)) + 2);

    long long untouched = 12345;
    EXPECT_FALSE(aGetFileModificationTime(PathOf("missing").c_str(), untouched));
    EXPECT_EQ(untouched, 12345);
}

TEST_F(PlatformTest, ThreadIdsDifferBetweenThreads)
{
    const unsigned long mine = aCurrentThreadId();
    EXPECT_EQ(aCurrentThreadId(), mine);
    // Starts equal to mine, so the final check also fails if the worker never stores an id.
    unsigned long other = mine;
    std::thread worker([&other] { other = aCurrentThreadId(); });
    worker.join();
    EXPECT_NE(other, mine);
}

TEST_F(PlatformTest, MillisecondClockReportsTheZoneOfStandardTime)
{
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    aTimeBuffer buffer{};
    const long long before = static_cast<long long>(time(nullptr));
    aGetTimeBuffer(buffer);
    EXPECT_GE(buffer.seconds, before);
    EXPECT_LE(buffer.seconds, static_cast<long long>(time(nullptr)));
    EXPECT_LT(buffer.milliseconds, 1000);
    // Minutes west of UTC without daylight saving: EST5 gives 5 * 60 = 300, in summer too, so the
    // test passes on any date.
    EXPECT_EQ(buffer.timezone, 300);
    if (!LeaveOutUnderWine("zone names", "its run-time keeps only two letters of each name in TZ")) {
        EXPECT_STREQ(aTimeZoneName(false), "EST");
        EXPECT_STREQ(aTimeZoneName(true), "EDT");
    }

    ScopedTimeZone::Use("UTC0");
    aGetTimeBuffer(buffer);
    EXPECT_EQ(buffer.timezone, 0);
    EXPECT_EQ(buffer.dstflag, 0);
}

} // namespace
