// tervanlog.cpp - the event log, serialised by the process-wide lock.
#include "tervanlog.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "adatetime.h"
#include "afile.h"
#include "amemory.h"
#include "athread.h"
#include "tervanglobals.h"
#include "tervansettings.h"

// Formats the message into an exactly sized tracked buffer; the caller frees it.
static char* FormatMessage(const char* format, va_list arguments, unsigned& length)
{
    va_list measure;
    va_copy(measure, arguments);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        needed = 0; // the format could not be rendered: log an empty text rather than garbage

    char* buffer = static_cast<char*>(TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, needed + 1u));
    if (!buffer)
        throw std::bad_alloc();
    buffer[0] = '\0';
    if (needed > 0)
        std::vsnprintf(buffer, needed + 1u, format, arguments);
    length = static_cast<unsigned>(needed);
    return buffer;
}

static bool IsFileLogOn()
{
    return g_settings != nullptr && g_settings->WriteLog;
}

static void AppendToLogFile(const aDateTime& now, const char* text, unsigned length)
{
    aFile file(aString("Tervan.log"), "a");
    if (!file.IsOpen())
        return;
    file.Write(now.Format("[%d-%m-%Y %H:%M:%S] "), 0);
    if (length > 0) // a count of 0 would mean "the whole text"; an empty message writes nothing
        file.Write(aString(text, length), length);
    file.Write(aString("\n"), 1);
}

void LogMessage(const char* format, ...)
{
    aProcessLock lock;

    va_list arguments;
    va_start(arguments, format);
    unsigned length = 0;
    char* text = FormatMessage(format, arguments, length);
    va_end(arguments);

    aDateTime now = aDateTime::Now(); // one reading for both lines
    if (IsFileLogOn())
        AppendToLogFile(now, text, length);

    std::printf("[%02d:%02d:%02d] %s\n", now.GetHour(), now.GetMinute(), now.GetSecond(), text);
    std::fflush(stdout);

    TrackedFree(__FILE__, __LINE__, "", aAllocFree, text);
}
