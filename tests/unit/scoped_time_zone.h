// scoped_time_zone.h - test helper that puts the process in a given time zone and restores the old one.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#if defined(_WIN32)
inline void SetZoneVariable(const char* zone) { _putenv_s("TZ", zone ? zone : ""); }
inline void ApplyZone() { _tzset(); }
#else
inline void SetZoneVariable(const char* zone)
{
    if (zone)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
}
inline void ApplyZone() { tzset(); }
#endif

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (old)
            m_oldZone = old;
        Use(zone);
    }
    ~ScopedTimeZone()
    {
        SetZoneVariable(m_hadZone ? m_oldZone.c_str() : nullptr);
        ApplyZone();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Switches to another zone; the destructor still restores the original one.
    static void Use(const char* zone)
    {
        SetZoneVariable(zone);
        ApplyZone();
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};
