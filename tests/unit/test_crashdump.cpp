// Tests of the crash-dump file name and the handler-safe local clock behind it.
#include <gtest/gtest.h>

#include <cstring>

#include "tervancrashdump.h"

namespace {

// Fields stand in the order FormatCrashDumpName takes them, day first, while the expected values
// of BreakDownCase start with the year.
struct NameCase {
    unsigned day, month, year, hour, minute, second;
    char separator;
    const char* expected;
};

TEST(CrashDumpName, DateIsUnpaddedAndTimeHasTwoDigitsPerField)
{
    const NameCase cases[] = {
        {1, 1, 2011, 9, 5, 7, '/', "crashdump/dump_1-1-2011_09;05;07.dmp"},
        {14, 3, 2012, 8, 5, 9, '\\', "crashdump\\dump_14-3-2012_08;05;09.dmp"},
        {31, 12, 2026, 23, 59, 59, '/', "crashdump/dump_31-12-2026_23;59;59.dmp"},
        {5, 10, 2030, 0, 0, 0, '/', "crashdump/dump_5-10-2030_00;00;00.dmp"},
    };
    for (const NameCase& c : cases) {
        char name[64];
        EXPECT_TRUE(FormatCrashDumpName(name, sizeof(name), c.separator, c.day, c.month, c.year, c.hour, c.minute,
                                        c.second));
        EXPECT_STREQ(name, c.expected);
    }
}

TEST(CrashDumpName, TooSmallBufferIsReportedAndStaysTerminated)
{
    char name[12];
    // With the buffer filled with '#', the terminator can only come from the function itself.
    // Twelve bytes hold the first 11 characters of the name and that terminator.
    std::memset(name, '#', sizeof(name));
    EXPECT_FALSE(FormatCrashDumpName(name, sizeof(name), '/', 1, 1, 2011, 9, 5, 7));
    EXPECT_STREQ(name, "crashdump/d");
}

struct BreakDownCase {
    long long seconds;
    TervanCrashClock::Fields expected;
};

TEST(CrashClock, BreakDownGivesTheGregorianCalendar)
{
    // The negative case needs division that rounds down: -1 belongs to day -1 at second 86399,
    // which is 23:59:59 on 31 December 1969. Division towards zero would give day 0 with a
    // negative time.
    const BreakDownCase cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {1293872707, {2011, 1, 1, 9, 5, 7}},
        {1331712309, {2012, 3, 14, 8, 5, 9}},
        {1709164800 + 86399, {2024, 2, 29, 23, 59, 59}}, // leap day
        {951782400, {2000, 2, 29, 0, 0, 0}},             // leap day of a century divisible by 400
        {4107542400, {2100, 3, 1, 0, 0, 0}},             // 2100 is no leap year
        {-1, {1969, 12, 31, 23, 59, 59}},
    };
    for (const BreakDownCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        TervanCrashClock::Fields f = TervanCrashClock::BreakDown(c.seconds);
        EXPECT_EQ(f.year, c.expected.year);
        EXPECT_EQ(f.month, c.expected.month);
        EXPECT_EQ(f.day, c.expected.day);
        EXPECT_EQ(f.hour, c.expected.hour);
        EXPECT_EQ(f.minute, c.expected.minute);
        EXPECT_EQ(f.second, c.expected.second);
    }
}

// A zone one hour east of UTC, two hours in summer from second 100000 to second 5000017.
long FakeZone(long long utc)
{
    // The summer range includes its first second and excludes its last bound. Neither change falls
    // on a whole minute, so a clock that looked for changes only at round times would be caught.
    return (utc >= 100000 && utc < 5000017) ? 7200 : 3600;
}

TEST(CrashClock, OffsetsChangeAtTheExactSecond)
{
    TervanCrashClock clock;
    clock.Record(0, 10000000, FakeZone);
    // Probes sit on both sides of each change: 99999 expects 3600 and 100000 expects 7200, then
    // 5000016 expects 7200 and 5000017 expects 3600.
    const long long probes[] = {0, 99999, 100000, 100001, 5000016, 5000017, 9999999, 20000000};
    for (long long utc : probes) {
        SCOPED_TRACE(utc);
        // Past the recorded end, the expected offset is the one that held at that end, so 20000000
        // is compared with the zone at 10000000.
        EXPECT_EQ(clock.OffsetAt(utc), FakeZone(utc > 10000000 ? 10000000 : utc));
    }
}

} // namespace
