// adatetime.h - a point in time as seconds since 1970 plus milliseconds, read back in local time.
#pragma once

#include <ctime>

#include "aplatform.h"
#include "astring.h"

// Calendar fields are never stored: every getter, setter and format directive breaks the seconds
// down in the machine's current time zone at the moment of the call.
class aDateTime {
public:
    // All fields zero, milliseconds not meaningful.
    aDateTime();
    // The given seconds and milliseconds; milliseconds meaningful.
    aDateTime(long long seconds, unsigned short milliseconds);

    // The current second (milliseconds 0 but meaningful).
    static aDateTime Now();
    // The current time from the millisecond clock.
    static aDateTime NowPrecise();
    // Local midnight of the current day; milliseconds not meaningful.
    static aDateTime Today();

    long long GetTime() const { return m_seconds; }
    int GetYear() const;
    int GetMonth() const;      // 1 to 12
    int GetDay() const;        // 1 to 31
    int GetHour() const;       // 0 to 23
    int GetMinute() const;     // 0 to 59
    int GetSecond() const;     // 0 to 59
    unsigned short GetMillisecond() const { return m_milliseconds; }
    int GetDayOfWeek() const;  // 0 = Sunday
    int GetDayOfYear() const;  // 0 = 1 January
    int GetWeekOfYear() const; // day of the year / 7

    // Names from 1 = Monday to 7 = Sunday, and from 1 = January to 12 = December.
    static aString GetDayName(int day, bool shortName);
    static aString GetMonthName(int month, bool shortName);

    // Builds text from a pattern of %-directives (see adatetime.cpp for the list).
    aString Format(const aString& pattern) const;
    aString GetDateString() const { return Format("%x"); }
    aString GetTimeString() const { return Format("%X"); }

    // Each setter changes one local calendar field and ignores an argument out of range.
    aDateTime& SetYear(int year);
    aDateTime& SetMonth(unsigned month);
    aDateTime& SetDay(unsigned day);
    aDateTime& SetHour(unsigned hour);
    aDateTime& SetMinute(unsigned minute);
    aDateTime& SetSecond(unsigned second);
    // Only while the milliseconds are meaningful; the seconds do not change.
    aDateTime& SetMillisecond(unsigned milliseconds);
    // Local midnight of the same day; milliseconds 0.
    aDateTime& ClearTime();
    aDateTime& SetFromTm(const struct tm& fields);
    aDateTime& SetTimeBuffer(const aTimeBuffer& buffer);
    // Takes the millisecond clock now; the milliseconds flag stays as it is.
    aDateTime& Refresh();

    // Equal when seconds and milliseconds are equal.
    bool operator==(const aDateTime& other) const;
    // The ordering compares the seconds only.
    bool operator<(const aDateTime& other) const { return m_seconds < other.m_seconds; }
    bool operator<=(const aDateTime& other) const { return m_seconds <= other.m_seconds; }
    bool operator>(const aDateTime& other) const { return m_seconds > other.m_seconds; }
    bool operator>=(const aDateTime& other) const { return m_seconds >= other.m_seconds; }

private:
    // The seconds in local calendar fields; a zeroed record (1 January 1900) when they cannot be
    // broken down.
    struct tm Breakdown() const;
    // Breaks the seconds down, lets `change` edit the fields and converts back.
    template <typename Change>
    aDateTime& ChangeFields(Change change);
    // One directive's piece of Format.
    aString FormatDirective(char directive) const;

    long long m_seconds;
    unsigned short m_milliseconds;
    short m_timezone;
    short m_daylight;
    bool m_hasMilliseconds;
};
