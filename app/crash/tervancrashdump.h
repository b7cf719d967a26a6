// tervancrashdump.h - crash dumps: a report file in "crashdump" when the process crashes.
#pragma once

// Installs the crash handler for the whole process; call once, before any object is created.
void InstallCrashDumpHandler();

// Builds "crashdump<separator>dump_<day>-<month>-<year>_<hh>;<mm>;<ss>.dmp" (date unpadded, time
// two digits each) into buffer. Allocates nothing, so a crash handler may call it. False when the
// buffer is too small (it then holds a cut, terminated text).
bool FormatCrashDumpName(char* buffer, unsigned size, char separator, unsigned day, unsigned month,
                         unsigned year, unsigned hour, unsigned minute, unsigned second);

// Local calendar time for a crash handler, which may not call into the run-time's time-zone code.
// Record runs beforehand and notes the offsets from UTC in force over a span of time, with the exact
// seconds at which they change (daylight saving); the handler then only looks them up.
class TervanCrashClock {
public:
    struct Fields {
        unsigned year, month, day, hour, minute, second;
    };

    // offsetAt gives the local offset (seconds east of UTC) in force at a UTC second.
    void Record(long long start, long long span, long (*offsetAt)(long long utc));
    // The recorded offset at a UTC second; beyond the span the last one stays in force.
    long OffsetAt(long long utc) const;
    // Calendar fields of seconds since 1970 that already include the offset.
    static Fields BreakDown(long long localSeconds);

private:
    static const int MaxChanges = 16;
    struct Change {
        long long from; // first UTC second of this offset
        long offset;
    };
    Change m_changes[MaxChanges] = {};
    int m_count = 0;
};

// The directory below the working directory that receives the dumps.
extern const char* const CrashDumpDirectory;
