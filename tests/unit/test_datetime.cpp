// test_datetime.cpp - aDateTime: clock readings, calendar fields, Format directives, setters, ordering.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "adatetime.h"
#include "scoped_time_zone.h"
#include "testplatform.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, computed without the run-time.
long long DaysFromCivil(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day at the end of a year. January and
    // February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Eras are blocks of 400 years. C++ division rounds towards zero, so negative years are
    // lowered by 399 first: year -1 gives -400 / 400 = -1, not 0.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970.
    // For 1970-01-01 the steps give year 1969, era 4, year of era 369, day of year 306 and day of
    // era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

long long UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Puts the process in a fixed time zone so calendar results do not depend on the machine.
class DateTimeTest : public ::testing::Test {
protected:
    static void UseZone(const char* zone) { ScopedTimeZone::Use(zone); }

    // The fields are taken as UTC. They equal what the getters return only while the zone is UTC0;
    // after UseZone the same value reads as another local time.
    static aDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        unsigned short milliseconds = 0)
    {
        return aDateTime(UtcSeconds(year, month, day, hour, minute, second), milliseconds);
    }

    // An aString may have no buffer, and building a std::string from a null pointer is undefined,
    // so that case becomes the empty text.
    static std::string Text(const aString& text) { return text.GetBuffer() ? text.GetBuffer() : ""; }

private:
    // Google Test builds a new fixture for each test, so each one starts in UTC even after a test
    // that switched zones.
    ScopedTimeZone m_zone{"UTC0"};
};

// US Eastern time with its rules spelled out, so no zone database is needed.
const char* const g_easternZone = "EST5EDT,M3.2.0,M11.1.0";

// "%c" is the run-time's date and time in the "C" locale, which each run-time words its own way.
#if defined(_WIN32)
const char* const g_localeDateAndTime = "12/14/26 06:05:09";
#else
const char* const g_localeDateAndTime = "Mon Dec 14 06:05:09 2026";
#endif

// Wine's run-time keeps only two letters of each zone name in TZ, and once TZ has been unset it no
// longer applies the daylight-saving rules of a TZ set afterwards.
const char* const g_wineZoneReason = "its run-time handles zone names and rules from TZ only in part";

TEST_F(DateTimeTest, FormatDirectives)
{
    struct Case {
        long long seconds;
        unsigned short milliseconds;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {UtcSeconds(2026, 12, 14, 6, 5, 9), 0, "[%d-%m-%Y %H:%M:%S] ", "[14-12-2026 06:05:09] "},
        {UtcSeconds(2026, 12, 14, 11, 59), 0, "%p", "AM"},
        {UtcSeconds(2026, 12, 14, 12, 0), 0, "%p", "PM"},
        {UtcSeconds(2026, 12, 14, 0, 0), 0, "%I %p", "00 AM"},
        {UtcSeconds(2026, 12, 14, 12, 30), 0, "%I", "00"},
        {UtcSeconds(2026, 12, 14, 13, 30), 0, "%I", "01"},
        {UtcSeconds(2005, 6, 1), 0, "%y %Y", "05 2005"},
        {UtcSeconds(2026, 12, 14), 0, "100%", "100"},
        {UtcSeconds(2026, 12, 14), 0, "%%", "%%"},
        {UtcSeconds(2026, 12, 14), 0, "%q", "%q"},
        {UtcSeconds(2026, 12, 14), 0, "a%%b%", "a%%b"},
        {UtcSeconds(2026, 12, 14), 42, "%l", "0042"},
        {UtcSeconds(2026, 12, 14), 999, "%l", "0999"},
        {UtcSeconds(2026, 1, 4), 0, "%w %a %A", "0 Sun Sunday"},
        {UtcSeconds(2026, 1, 7), 0, "%w %a %A", "3 Wed Wedesday"},
        {UtcSeconds(2026, 12, 14), 0, "%w %a %A", "1 Mon Monday"},
        {UtcSeconds(2026, 1, 1), 0, "%j %W", "000 00"},
        {UtcSeconds(2026, 1, 8), 0, "%j %W", "007 01"},
        {UtcSeconds(2026, 12, 14), 0, "%j %W", "347 49"},
        {UtcSeconds(2026, 5, 3), 0, "%b %B %m", "May May 05"},
        {UtcSeconds(2026, 9, 3), 0, "%b %B %m", "Sep September 09"},
        {UtcSeconds(2026, 12, 14, 6, 5, 9), 0, "%x|%X", "12/14/26|06:05:09"},
        {UtcSeconds(2026, 12, 14, 6, 5, 9), 0, "%c", g_localeDateAndTime},
        {UtcSeconds(2026, 12, 14), 0, "%Z%z", "UTCUTC"},
        {UtcSeconds(2026, 12, 14), 0, "", ""},
    };
    for (const Case& c : cases) {
        // Only the zone-name case is left out under Wine; the remaining patterns still run there.
        if (std::string(c.pattern) == "%Z%z" && LeaveOutUnderWine("'%Z%z'", g_wineZoneReason))
            continue;
        aDateTime value(c.seconds, c.milliseconds);
        EXPECT_EQ(Text(value.Format(c.pattern)), c.expected) << "pattern '" << c.pattern << "'";
    }
}

TEST_F(DateTimeTest, DateAndTimeStringsUseTheLocaleForms)
{
    aDateTime value = At(2026, 12, 14, 6, 5, 9);
    EXPECT_EQ(Text(value.GetDateString()), "12/14/26");
    EXPECT_EQ(Text(value.GetTimeString()), "06:05:09");
}

TEST_F(DateTimeTest, ZoneNameFollowsTheDaylightFlagOfTheDate)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine: " << g_wineZoneReason;
    UseZone(g_easternZone);
    // The rule string starts daylight time on the second Sunday of March and ends it on the first
    // Sunday of November, so January reads EST and July EDT.
    EXPECT_EQ(Text(At(2026, 1, 15, 12).Format("%Z")), "EST");
    EXPECT_EQ(Text(At(2026, 7, 15, 12).Format("%Z")), "EDT");
}

TEST_F(DateTimeTest, GettersBreakDownInLocalTime)
{
    aDateTime value = At(2026, 12, 14, 6, 5, 9, 123);
    EXPECT_EQ(value.GetTime(), 1797228309LL);
    EXPECT_EQ(value.GetYear(), 2026);
    EXPECT_EQ(value.GetMonth(), 12);
    EXPECT_EQ(value.GetDay(), 14);
    EXPECT_EQ(value.GetHour(), 6);
    EXPECT_EQ(value.GetMinute(), 5);
    EXPECT_EQ(value.GetSecond(), 9);
    EXPECT_EQ(value.GetMillisecond(), 123);
    EXPECT_EQ(value.GetDayOfWeek(), 1);
    // Days of the year count from 0 while months and days of the month count from 1: 334 days
    // before December plus 13 make 347.
    EXPECT_EQ(value.GetDayOfYear(), 347);
    EXPECT_EQ(value.GetWeekOfYear(), 49);
}

TEST_F(DateTimeTest, GettersFollowAChangeOfTheTimeZone)
{
    aDateTime value = At(2026, 1, 15, 3, 30);
    EXPECT_EQ(value.GetHour(), 3);
    EXPECT_EQ(value.GetDay(), 15);
    UseZone(g_easternZone);
    // The value was already read in UTC, so this fails if the fields are kept from that first
    // reading. At five hours behind, 03:30 on the 15th is 22:30 on the 14th, while the stored
    // seconds stay the same.
    EXPECT_EQ(value.GetHour(), 22);
    EXPECT_EQ(value.GetDay(), 14);
    EXPECT_EQ(value.GetTime(), UtcSeconds(2026, 1, 15, 3, 30));
}

TEST_F(DateTimeTest, DayAndMonthNames)
{
    // Names are numbered from Monday as 1 to Sunday as 7. The %w directive gives Sunday as 0,
    // which this method rejects, so its result cannot be passed on unchanged for a Sunday.
    EXPECT_EQ(Text(aDateTime::GetDayName(1, false)), "Monday");
    EXPECT_EQ(Text(aDateTime::GetDayName(3, false)), "Wedesday");
    EXPECT_EQ(Text(aDateTime::GetDayName(7, true)), "Sun");
    EXPECT_EQ(Text(aDateTime::GetDayName(0, false)), "Invalid_WeekDay");
    EXPECT_EQ(Text(aDateTime::GetDayName(8, true)), "Invalid_WeekDay");
    EXPECT_EQ(Text(aDateTime::GetDayName(-1, true)), "Invalid_WeekDay");
    EXPECT_EQ(Text(aDateTime::GetMonthName(1, false)), "January");
    EXPECT_EQ(Text(aDateTime::GetMonthName(5, true)), "May");
    EXPECT_EQ(Text(aDateTime::GetMonthName(12, true)), "Dec");
    EXPECT_EQ(Text(aDateTime::GetMonthName(0, true)), "Invalid_Month");
    EXPECT_EQ(Text(aDateTime::GetMonthName(13, false)), "Invalid_Month");
}

TEST_F(DateTimeTest, SetDayKeepsToTheMonthLimit)
{
    struct Case {
        int year, month;
        unsigned day;
        bool accepted;
    };
    const Case cases[] = {
        {2024, 2, 29, true},  {2023, 2, 29, false}, {2024, 2, 30, false}, {2023, 2, 28, true},
        {2026, 4, 31, false}, {2026, 4, 30, true},  {2026, 6, 31, false}, {2026, 9, 31, false},
        {2026, 11, 31, false}, {2026, 1, 31, true}, {2026, 12, 31, true}, {2026, 1, 0, false},
        {2026, 1, 32, false},
        // Every fourth year counts as a leap year; the run-time then rolls 29 February on.
        {2100, 2, 29, true},
    };
    for (const Case& c : cases) {
        // Day 10 exists in each month, so the start is a valid date whatever day is then asked
        // for.
        const long long before = UtcSeconds(c.year, c.month, 10, 8, 30);
        aDateTime value(before, 7);
        value.SetDay(c.day);
        // An accepted day moves the value by whole days from the 10th: day 28 adds 18 * 86400
        // seconds. This holds because the fixture's zone has no daylight-saving change. A refused
        // day leaves the time as it was.
        const long long expected =
            c.accepted ? before + (static_cast<long long>(c.day) - 10) * 86400 : before;
        EXPECT_EQ(value.GetTime(), expected) << c.year << "-" << c.month << " day " << c.day;
        EXPECT_EQ(value.GetMillisecond(), 7);
    }
    aDateTime lateFebruary = At(2100, 2, 10);
    lateFebruary.SetDay(29);
    EXPECT_EQ(lateFebruary.GetMonth(), 3);
    EXPECT_EQ(lateFebruary.GetDay(), 1);
}

TEST_F(DateTimeTest, SettersChangeOneFieldAndIgnoreArgumentsOutOfRange)
{
    const aDateTime start = At(2026, 5, 20, 10, 20, 30, 250);
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. They spell out the
        // reference return type, as a deduced one would return a copy and defeat the identity
        // check below.
        aDateTime& (*apply)(aDateTime&);
        long long expected;
    };
    // Out-of-range arguments (month 0 or 13, hour 24, minute or second 60) expect the starting
    // time unchanged, neither clamped nor carried into the next larger field.
    const Case cases[] = {
        {"SetYear(2030)", [](aDateTime& d) -> aDateTime& { return d.SetYear(2030); }, UtcSeconds(2030, 5, 20, 10, 20, 30)},
        {"SetMonth(1)", [](aDateTime& d) -> aDateTime& { return d.SetMonth(1); }, UtcSeconds(2026, 1, 20, 10, 20, 30)},
        {"SetMonth(12)", [](aDateTime& d) -> aDateTime& { return d.SetMonth(12); }, UtcSeconds(2026, 12, 20, 10, 20, 30)},
        {"SetMonth(0)", [](aDateTime& d) -> aDateTime& { return d.SetMonth(0); }, UtcSeconds(2026, 5, 20, 10, 20, 30)},
        {"SetMonth(13)", [](aDateTime& d) -> aDateTime& { return d.SetMonth(13); }, UtcSeconds(2026, 5, 20, 10, 20, 30)},
        {"SetHour(0)", [](aDateTime& d) -> aDateTime& { return d.SetHour(0); }, UtcSeconds(2026, 5, 20, 0, 20, 30)},
        {"SetHour(23)", [](aDateTime& d) -> aDateTime& { return d.SetHour(23); }, UtcSeconds(2026, 5, 20, 23, 20, 30)},
        {"SetHour(24)", [](aDateTime& d) -> aDateTime& { return d.SetHour(24); }, UtcSeconds(2026, 5, 20, 10, 20, 30)},
        {"SetMinute(59)", [](aDateTime& d) -> aDateTime& { return d.SetMinute(59); }, UtcSeconds(2026, 5, 20, 10, 59, 30)},
        {"SetMinute(60)", [](aDateTime& d) -> aDateTime& { return d.SetMinute(60); }, UtcSeconds(2026, 5, 20, 10, 20, 30)},
        {"SetSecond(0)", [](aDateTime& d) -> aDateTime& { return d.SetSecond(0); }, UtcSeconds(2026, 5, 20, 10, 20, 0)},
        {"SetSecond(60)", [](aDateTime& d) -> aDateTime& { return d.SetSecond(60); }, UtcSeconds(2026, 5, 20, 10, 20, 30)},
        {"chained", [](aDateTime& d) -> aDateTime& { return d.SetHour(1).SetMinute(2).SetSecond(3); }, UtcSeconds(2026, 5, 20, 1, 2, 3)},
    };
    for (const Case& c : cases) {
        aDateTime value = start;
        aDateTime& returned = c.apply(value);
        // The setter must return the object itself, or the later calls of a chain would change a
        // temporary copy.
        EXPECT_EQ(&returned, &value) << c.name;
        EXPECT_EQ(value.GetTime(), c.expected) << c.name;
        EXPECT_EQ(value.GetMillisecond(), 250) << c.name;
    }
}

TEST_F(DateTimeTest, SetMonthLetsTheRunTimeNormaliseImpossibleDates)
{
    aDateTime common = At(2023, 1, 31, 12);
    common.SetMonth(2);
    // The day stays 31 when the month changes. February 2023 has 28 days, so 31 February lands
    // three days past its end, on 3 March; with the 29 days of 2024 it is 2 March.
    EXPECT_EQ(common.GetTime(), UtcSeconds(2023, 3, 3, 12));
    aDateTime leap = At(2024, 1, 31, 12);
    leap.SetMonth(2);
    EXPECT_EQ(leap.GetTime(), UtcSeconds(2024, 3, 2, 12));
}

TEST_F(DateTimeTest, ClearTimeGoesToLocalMidnightAndDropsMilliseconds)
{
    aDateTime value = At(2026, 5, 20, 10, 20, 30, 250);
    value.ClearTime();
    EXPECT_EQ(value.GetTime(), UtcSeconds(2026, 5, 20));
    EXPECT_EQ(value.GetMillisecond(), 0);

    // The UTC checks above have already run, so under Wine only the daylight-saving part is left
    // out.
    if (LeaveOutUnderWine("midnight in daylight-saving time", g_wineZoneReason))
        return;
    UseZone(g_easternZone);
    aDateTime eastern = At(2026, 5, 20, 10, 20, 30);
    eastern.ClearTime();
    EXPECT_EQ(eastern.GetTime(), UtcSeconds(2026, 5, 20, 4)); // midnight EDT is 04:00 UTC
}

TEST_F(DateTimeTest, MillisecondsCanBeSetOnlyWhileMeaningful)
{
    aDateTime today = aDateTime::Today();
    // Today carries no meaningful milliseconds, so the setter is ignored. Now accepts it, although
    // its own reading is 0.
    today.SetMillisecond(500);
    EXPECT_EQ(today.GetMillisecond(), 0);

    aDateTime now = aDateTime::Now();
    const long long seconds = now.GetTime();
    now.SetMillisecond(500);
    EXPECT_EQ(now.GetMillisecond(), 500);
    EXPECT_EQ(now.GetTime(), seconds);
    // 1000 is out of range and keeps the earlier 500; 999 is the highest value taken.
    now.SetMillisecond(1000);
    EXPECT_EQ(now.GetMillisecond(), 500);
    now.SetMillisecond(999);
    EXPECT_EQ(now.GetMillisecond(), 999);
}

TEST_F(DateTimeTest, SetFromTmKeepsMillisecondsOnlyWhenMeaningful)
{
    tm fields{};
    fields.tm_year = 2026 - 1900;
    fields.tm_mon = 11;
    fields.tm_mday = 14;
    fields.tm_hour = 6;
    fields.tm_min = 5;
    fields.tm_sec = 9;
    // A negative tm_isdst leaves it to the run-time to decide whether daylight time applies. The
    // braces above set it to 0, which would claim standard time.
    fields.tm_isdst = -1;

    // Milliseconds given to the constructor count as meaningful, so they survive SetFromTm.
    aDateTime withMilliseconds(0, 250);
    withMilliseconds.SetFromTm(fields);
    EXPECT_EQ(withMilliseconds.GetTime(), 1797228309LL);
    EXPECT_EQ(withMilliseconds.GetMillisecond(), 250);

    // A clock record fills the milliseconds but leaves the flag clear.
    aDateTime withoutFlag;
    withoutFlag.SetTimeBuffer(aTimeBuffer{100, 250, 0, 0});
    // The getter returns the raw milliseconds even with the flag clear. Only the later SetFromTm
    // looks at the flag and resets them to 0.
    EXPECT_EQ(withoutFlag.GetMillisecond(), 250);
    withoutFlag.SetFromTm(fields);
    EXPECT_EQ(withoutFlag.GetTime(), 1797228309LL);
    EXPECT_EQ(withoutFlag.GetMillisecond(), 0);
}

TEST_F(DateTimeTest, ClockReadings)
{
    // The clock is read before and after, so each reading can be checked against a range. An exact
    // comparison would fail whenever a second passes in between.
    const long long before = static_cast<long long>(time(nullptr));
    aDateTime now = aDateTime::Now();
    aDateTime precise = aDateTime::NowPrecise();
    aDateTime today = aDateTime::Today();
    aDateTime refreshed;
    refreshed.Refresh();
    const long long after = static_cast<long long>(time(nullptr));

    EXPECT_GE(now.GetTime(), before);
    EXPECT_LE(now.GetTime(), after);
    EXPECT_EQ(now.GetMillisecond(), 0);
    EXPECT_EQ(Text(now.Format("%l")), "0000");

    EXPECT_GE(precise.GetTime(), before);
    EXPECT_LE(precise.GetTime(), after);
    EXPECT_LT(precise.GetMillisecond(), 1000);
    EXPECT_GE(refreshed.GetTime(), before);
    EXPECT_LE(refreshed.GetTime(), after);

    // Today is the UTC midnight of the current day in this zone.
    EXPECT_EQ(today.GetTime() % 86400, 0);
    EXPECT_LE(today.GetTime(), before);
    EXPECT_GT(today.GetTime() + 86400, before);
    EXPECT_EQ(today.GetMillisecond(), 0);
}

TEST_F(DateTimeTest, EqualityNeedsEqualMillisecondsButOrderingIgnoresThem)
{
    const aDateTime a(1000, 100);
    const aDateTime b(1000, 200);
    const aDateTime later(1001, 0);
    // Two values in the same second with different milliseconds are neither equal nor ordered, yet
    // both <= and >= hold. Code that sorts or searches must not take "neither is smaller" to mean
    // ==.
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
    EXPECT_TRUE(a == aDateTime(1000, 100));

    EXPECT_TRUE(a < later);
    EXPECT_TRUE(a <= later);
    EXPECT_FALSE(a > later);
    EXPECT_FALSE(a >= later);
    EXPECT_TRUE(later > a);

    // Seconds compare as signed numbers.
    const aDateTime beforeEpoch(-5, 0);
    // Compared as unsigned, -5 would become a huge number and sort after 1000.
    EXPECT_TRUE(beforeEpoch < a);
}

} // namespace
