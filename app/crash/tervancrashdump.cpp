// tervancrashdump.cpp - the crash-dump file name, shared by every platform's crash handler.
#include "tervancrashdump.h"

const char* const CrashDumpDirectory = "crashdump";

namespace {

// Appends to a fixed buffer without allocating; remembers whether everything fitted.
class NameBuilder {
public:
    NameBuilder(char* buffer, unsigned size)
        : m_buffer(buffer)
        , m_size(size)
    {
        if (m_size > 0)
            m_buffer[0] = '\0';
    }

    void Append(char c)
    {
        if (m_length + 1 >= m_size) {
            m_fits = false;
            return;
        }
        m_buffer[m_length++] = c;
        m_buffer[m_length] = '\0';
    }

    void Append(const char* text)
    {
        while (*text)
            Append(*text++);
    }

    // Decimal digits, at least minimumDigits of them (padded with zeros).
    void AppendNumber(unsigned value, unsigned minimumDigits)
    {
        char digits[10];
        unsigned count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (unsigned padding = count; padding < minimumDigits; ++padding)
            Append('0');
        while (count > 0)
            Append(digits[--count]);
    }

    bool Fits() const { return m_fits && m_size > 0; }

private:
    char* m_buffer;
    unsigned m_size;
    unsigned m_length = 0;
    bool m_fits = true;
};

} // namespace

bool FormatCrashDumpName(char* buffer, unsigned size, char separator, unsigned day, unsigned month,
                         unsigned year, unsigned hour, unsigned minute, unsigned second)
{
    NameBuilder name(buffer, size);
    name.Append(CrashDumpDirectory);
    name.Append(separator);
    name.Append("dump_");
    name.AppendNumber(day, 1);
    name.Append('-');
    name.AppendNumber(month, 1);
    name.Append('-');
    name.AppendNumber(year, 1);
    name.Append('_');
    name.AppendNumber(hour, 2);
    name.Append(';');
    name.AppendNumber(minute, 2);
    name.Append(';');
    name.AppendNumber(second, 2);
    name.Append(".dmp");
    return name.Fits();
}

// Offsets change on whole quarter hours at most a few times a year, so hourly samples cannot step
// over two changes; a change between two samples is then pinned down to the second.
void TervanCrashClock::Record(long long start, long long span, long (*offsetAt)(long long utc))
{
    const long long step = 3600;
    m_changes[0] = {start, offsetAt(start)};
    m_count = 1;
    for (long long t = start + step; t <= start + span && m_count < MaxChanges; t += step) {
        long previous = m_changes[m_count - 1].offset;
        long current = offsetAt(t);
        if (current == previous)
            continue;
        long long before = t - step; // still the previous offset
        long long after = t;         // already the new one
        while (after - before > 1) {
            long long middle = before + (after - before) / 2;
            if (offsetAt(middle) == previous)
                before = middle;
            else
                after = middle;
        }
        m_changes[m_count++] = {after, current};
    }
}

long TervanCrashClock::OffsetAt(long long utc) const
{
    if (m_count == 0)
        return 0;
    long offset = m_changes[0].offset;
    for (int i = 1; i < m_count && utc >= m_changes[i].from; ++i)
        offset = m_changes[i].offset;
    return offset;
}

// Days since 1970-01-01 to a Gregorian date, after Howard Hinnant's civil_from_days.
TervanCrashClock::Fields TervanCrashClock::BreakDown(long long localSeconds)
{
    long long days = localSeconds / 86400;
    long long rest = localSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468; // count from 0000-03-01
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March
    Fields fields;
    fields.day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    fields.month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    fields.year = static_cast<unsigned>(yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0));
    fields.hour = static_cast<unsigned>(rest / 3600);
    fields.minute = static_cast<unsigned>(rest / 60 % 60);
    fields.second = static_cast<unsigned>(rest % 60);
    return fields;
}
