// adatetime.cpp - aDateTime: clock readings, local calendar fields, setters and pattern formatting.
#include "adatetime.h"

#include <climits>

namespace {

// Keeps a moment as seconds plus milliseconds and works out calendar fields only when asked. The
// field getters and Format go through Breakdown, which converts the seconds to local time on every
// call, so nothing has to be kept in step. The field setters go the other way through
// ChangeFields: break down, change the field, convert back to seconds. A value outside its range
// leaves the object as it was, and setters return the object so that calls can be chained. Whether
// SetMillisecond has an effect depends on a flag that the constructors and NowPrecise set.
struct aNamePair {
    const char* longName;
    const char* shortName;
};

// Day 1 is Monday; "Wedesday" is this table's own spelling.
const aNamePair g_dayNames[7] = {
    {"Monday", "Mon"}, {"Tuesday", "Tue"}, {"Wedesday", "Wed"}, {"Thursday", "Thu"},
    {"Friday", "Fri"}, {"Saturday", "Sat"}, {"Sunday", "Sun"},
};

const aNamePair g_monthNames[12] = {
    {"January", "Jan"}, {"February", "Feb"}, {"March", "Mar"},     {"April", "Apr"},
    {"May", "May"},     {"June", "Jun"},     {"July", "Jul"},       {"August", "Aug"},
    {"September", "Sep"}, {"October", "Oct"}, {"November", "Nov"}, {"December", "Dec"},
};

// The run-time counts weekdays from Sunday = 0; the day table from Monday = 1 to Sunday = 7.
int DayTableIndex(int runtimeWeekday)
{
    return runtimeWeekday == 0 ? 7 : runtimeWeekday;
}

// Highest day of the month of the given fields. Every fourth year counted from 1900 is a leap year.
unsigned DaysInMonth(const tm& fields)
{
    // tm_mon counts from 0: 1 is February, and 3, 5, 8 and 10 are April, June, September and
    // November. For 2024 tm_year is 124, which 4 divides, so February has 29 days.
    switch (fields.tm_mon) {
    case 1:
        return fields.tm_year % 4 == 0 ? 29 : 28;
    case 3:
    case 5:
    case 8:
    case 10:
        return 30;
    default:
        return 31;
    }
}

// Lets strftime expand one directive by the time settings of the current C locale; the result must
// fit in 80 bytes with its terminator.
aString LocaleText(const char* directive, const tm& fields)
{
    char buffer[80];
    size_t length = strftime(buffer, sizeof buffer, directive, &fields);
    // strftime reports 0 when the text does not fit; the buffer is then undefined.
    return aString(buffer, static_cast<unsigned>(length));
}

} // namespace

aDateTime::aDateTime()
    : m_seconds(0), m_milliseconds(0), m_timezone(0), m_daylight(0), m_hasMilliseconds(false)
{
}

aDateTime::aDateTime(long long seconds, unsigned short milliseconds)
    : m_seconds(seconds), m_milliseconds(milliseconds), m_timezone(0), m_daylight(0), m_hasMilliseconds(true)
{
}

// Whole seconds with milliseconds 0, but marked as having milliseconds, so SetMillisecond works on
// the result.
aDateTime aDateTime::Now()
{
    return aDateTime(aCurrentTime(), 0);
}

// The default constructor leaves the milliseconds flag off and Refresh does not touch it, so it is
// set here by hand.
aDateTime aDateTime::NowPrecise()
{
    aDateTime now;
    now.m_hasMilliseconds = true;
    now.Refresh();
    return now;
}

// Local midnight of the current day, without the milliseconds flag.
aDateTime aDateTime::Today()
{
    aDateTime today;
    today.m_seconds = aCurrentTime();
    today.ClearTime();
    return today;
}

struct tm aDateTime::Breakdown() const
{
    tm fields{};
    // Seconds that cannot be converted read as 1 January 1900, 00:00:00. The day is set by hand
    // because tm_mday counts from 1, and a zeroed struct would give day 0.
    if (!aLocalTime(m_seconds, fields)) {
        fields = tm{};
        fields.tm_mday = 1;
    }
    return fields;
}

int aDateTime::GetYear() const
{
    return Breakdown().tm_year + 1900;
}

int aDateTime::GetMonth() const
{
    return Breakdown().tm_mon + 1;
}

int aDateTime::GetDay() const
{
    return Breakdown().tm_mday;
}

int aDateTime::GetHour() const
{
    return Breakdown().tm_hour;
}

int aDateTime::GetMinute() const
{
    return Breakdown().tm_min;
}

int aDateTime::GetSecond() const
{
    return Breakdown().tm_sec;
}

// Sunday is 0 here, while GetDayName counts from Monday = 1 to Sunday = 7. A Sunday must be mapped
// to 7 first, as DayTableIndex does; 0 would give "Invalid_WeekDay".
int aDateTime::GetDayOfWeek() const
{
    return Breakdown().tm_wday;
}

int aDateTime::GetDayOfYear() const
{
    return Breakdown().tm_yday;
}

int aDateTime::GetWeekOfYear() const
{
    // Whole weeks since 1 January, whatever weekday the year began on: 11 January is day 10 and
    // gives week 1, and the last days of a year give 52.
    return GetDayOfYear() / 7;
}

aString aDateTime::GetDayName(int day, bool shortName)
{
    if (day < 1 || day > 7)
        return aString("Invalid_WeekDay");
    const aNamePair& names = g_dayNames[day - 1];
    return aString(shortName ? names.shortName : names.longName);
}

aString aDateTime::GetMonthName(int month, bool shortName)
{
    if (month < 1 || month > 12)
        return aString("Invalid_Month");
    const aNamePair& names = g_monthNames[month - 1];
    return aString(shortName ? names.shortName : names.longName);
}

// Directives: a A weekday name, b B month name, c x X the locale's date/time, d H I M S m y Y
// two or four digits, j day of year (000-365), l milliseconds (4 digits), p AM/PM, w weekday digit
// (0 = Sunday), W week of year, Z z time-zone name. Any other character after '%' is kept with
// its '%'; a '%' at the very end produces nothing.
aString aDateTime::Format(const aString& pattern) const
{
    aString result;
    const char* text = pattern.GetBuffer();
    unsigned length = pattern.GetLength();
    // With "%d.%m" on 5 March, "%d" appends "05", the dot is copied, and "%m" appends "03".
    for (unsigned i = 0; i < length; ++i) {
        if (text[i] != '%') {
            result += aString(text[i]);
            continue;
        }
        if (i + 1 >= length)
            break;
        // Steps over the directive's letter, so the loop does not copy it as plain text.
        ++i;
        result += FormatDirective(text[i]);
    }
    return result;
}

aString aDateTime::FormatDirective(char directive) const
{
    const tm fields = Breakdown();
    switch (directive) {
    case 'a':
        return GetDayName(DayTableIndex(fields.tm_wday), true);
    case 'A':
        return GetDayName(DayTableIndex(fields.tm_wday), false);
    case 'b':
        return GetMonthName(fields.tm_mon + 1, true);
    case 'B':
        return GetMonthName(fields.tm_mon + 1, false);
    case 'c':
        return LocaleText("%c", fields);
    case 'd':
        return aString::Format("%02d", fields.tm_mday);
    case 'H':
        return aString::Format("%02d", fields.tm_hour);
    case 'I':
        return aString::Format("%02d", fields.tm_hour % 12);
    case 'j':
        return aString::Format("%03d", fields.tm_yday);
    case 'l':
        return aString::Format("%04hu", m_milliseconds);
    case 'm':
        return aString::Format("%02d", fields.tm_mon + 1);
    case 'M':
        return aString::Format("%02d", fields.tm_min);
    case 'p':
        return aString(fields.tm_hour < 12 ? "AM" : "PM");
    case 'S':
        return aString::Format("%02d", fields.tm_sec);
    case 'w':
        return aString::Format("%d", fields.tm_wday);
    case 'W':
        return aString::Format("%02d", fields.tm_yday / 7);
    case 'x':
        return LocaleText("%x", fields);
    case 'X':
        return LocaleText("%X", fields);
    case 'y':
        return aString::Format("%02d", (fields.tm_year + 1900) % 100);
    case 'Y':
        return aString::Format("%04d", fields.tm_year + 1900);
    case 'Z':
    case 'z':
        // tm_isdst is negative when daylight saving is unknown; that counts as standard time.
        return aString(aTimeZoneName(fields.tm_isdst > 0));
    default:
        return aString('%') + aString(directive);
    }
}

// Shared path of the field setters: the callback gets the local fields of the current moment and
// changes what it needs, and the other fields go back into the seconds as they were.
template <typename Change>
aDateTime& aDateTime::ChangeFields(Change change)
{
    tm fields{};
    // Seconds that cannot be broken down give no fields to change.
    if (!aLocalTime(m_seconds, fields))
        return *this;
    change(fields);
    m_seconds = aMakeTime(fields);
    return *this;
}

aDateTime& aDateTime::SetYear(int year)
{
    // Computed in 64 bits because years close to INT_MIN would overflow an int when 1900 is taken
    // off. The upper end needs no check, since the subtraction only makes the number smaller.
    long long runtimeYear = static_cast<long long>(year) - 1900;
    if (runtimeYear < INT_MIN)
        return *this;
    return ChangeFields([runtimeYear](tm& fields) { fields.tm_year = static_cast<int>(runtimeYear); });
}

aDateTime& aDateTime::SetMonth(unsigned month)
{
    if (month < 1 || month > 12)
        return *this;
    return ChangeFields([month](tm& fields) { fields.tm_mon = static_cast<int>(month) - 1; });
}

aDateTime& aDateTime::SetDay(unsigned day)
{
    if (day < 1 || day > 31)
        return *this;
    tm current{};
    // The day is checked against the month the object is in, so 31 is refused in April and leaves
    // the moment alone. When setting a whole date, the month therefore has to be right before the
    // day.
    if (!aLocalTime(m_seconds, current) || day > DaysInMonth(current))
        return *this;
    return ChangeFields([day](tm& fields) { fields.tm_mday = static_cast<int>(day); });
}

aDateTime& aDateTime::SetHour(unsigned hour)
{
    if (hour > 23)
        return *this;
    return ChangeFields([hour](tm& fields) { fields.tm_hour = static_cast<int>(hour); });
}

aDateTime& aDateTime::SetMinute(unsigned minute)
{
    if (minute > 59)
        return *this;
    return ChangeFields([minute](tm& fields) { fields.tm_min = static_cast<int>(minute); });
}

aDateTime& aDateTime::SetSecond(unsigned second)
{
    if (second > 59)
        return *this;
    return ChangeFields([second](tm& fields) { fields.tm_sec = static_cast<int>(second); });
}

aDateTime& aDateTime::SetMillisecond(unsigned milliseconds)
{
    if (milliseconds > 999 || !m_hasMilliseconds)
        return *this;
    m_milliseconds = static_cast<unsigned short>(milliseconds);
    return *this;
}

aDateTime& aDateTime::ClearTime()
{
    ChangeFields([](tm& fields) {
        fields.tm_hour = 0;
        fields.tm_min = 0;
        fields.tm_sec = 0;
    });
    // Cleared even when the seconds could not be broken down and ChangeFields did nothing.
    m_milliseconds = 0;
    return *this;
}

aDateTime& aDateTime::SetFromTm(const struct tm& fields)
{
    // aMakeTime works on a copy, so the caller's fields stay as they are.
    tm copy = fields;
    m_seconds = aMakeTime(copy);
    // An object with the milliseconds flag keeps its milliseconds, since a tm carries none.
    if (!m_hasMilliseconds)
        m_milliseconds = 0;
    return *this;
}

aDateTime& aDateTime::SetTimeBuffer(const aTimeBuffer& buffer)
{
    m_seconds = buffer.seconds;
    m_milliseconds = buffer.milliseconds;
    m_timezone = buffer.timezone;
    m_daylight = buffer.dstflag;
    return *this;
}

aDateTime& aDateTime::Refresh()
{
    aTimeBuffer now{};
    aGetTimeBuffer(now);
    return SetTimeBuffer(now);
}

bool aDateTime::operator==(const aDateTime& other) const
{
    // Time zone, daylight value and the milliseconds flag do not take part, so a moment from Now
    // can equal one from the default constructor with the same seconds.
    return m_seconds == other.m_seconds && m_milliseconds == other.m_milliseconds;
}
