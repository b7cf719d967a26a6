// tervanlog.cpp - the event log, serialised by the process-wide lock.
#include "tervanlog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "adatetime.h"
#include "amemory.h"
#include "aplatform.h"
#include "athread.h"
#include "tervanconsolewriter.h"
#include "tervanlogfilewriter.h"
#include "tervanlogformat.h"
#include "tervanlogrepeats.h"
#include "tervanloop.h"

namespace {

// The loop knows nothing of the log; its problems (a failed wait) become log lines from the start.
void LogLoopProblem(const char* line)
{
    LogMessage("%s", line);
}

const bool g_loopProblemsLogged = (SetFrameLoopProblemReport(LogLoopProblem), true);


TervanLogRepeats* g_repeats = nullptr;

// The switch of the settings in force (their WriteLog), read at each line; none: no Tervan.log.
const bool* g_fileLogSwitch = nullptr;

bool IsFileLogOn()
{
    return g_fileLogSwitch != nullptr && *g_fileLogSwitch;
}

// Writes one line to the file (when on) and the console, with one reading of the clock for both.
void WriteLine(const aDateTime& now, const char* text, unsigned length)
{
    if (IsFileLogOn())
        WriteLogFileLine(now, text, length); // queued for the file's writer when it runs
    else
        CloseLogFileWhenWritten();
    char stamp[16];
    std::snprintf(stamp, sizeof(stamp), "[%02d:%02d:%02d] ", now.GetHour(), now.GetMinute(), now.GetSecond());
    WriteConsoleLine(stamp, text, length);
}

TervanLogRepeats& Repeats()
{
    if (!g_repeats)
        g_repeats = A_NEW TervanLogRepeats();
    return *g_repeats;
}

// Writes each held-back count as a line of its own and forgets them.
void WriteHeldBackCounts(const aDateTime& now)
{
    g_repeats->TakeHeldBack([&](const char* sample, size_t sampleLength, unsigned count) {
        std::string report;
        if (sample)
            report = "Repeated " + std::to_string(count) + " more times within one second and not logged: " +
                     std::string(sample, sampleLength);
        else
            report = std::to_string(count) + " more lines of other messages within one second were not logged.";
        WriteLine(now, report.data(), static_cast<unsigned>(report.size()));
    });
}

void ReportFinishedRepeats(const aDateTime& now)
{
    if (g_repeats && g_repeats->HasFinishedCounts(now.GetTime()))
        WriteHeldBackCounts(now);
}

TervanLogSource* g_heldSources = nullptr; // the sources that hold back a count

} // namespace

// The list of sources that hold back a count, so that each count is reported once its second is
// over even when the source logs nothing more. Only the sources that held a line back are in it.
struct TervanLogSources {
    static void List(TervanLogSource& source)
    {
        if (source.m_listed)
            return;
        source.m_previousHeld = nullptr;
        source.m_nextHeld = g_heldSources;
        if (g_heldSources)
            g_heldSources->m_previousHeld = &source;
        g_heldSources = &source;
        source.m_listed = true;
    }

    static void Unlist(TervanLogSource& source)
    {
        if (!source.m_listed)
            return;
        if (source.m_previousHeld)
            source.m_previousHeld->m_nextHeld = source.m_nextHeld;
        else
            g_heldSources = source.m_nextHeld;
        if (source.m_nextHeld)
            source.m_nextHeld->m_previousHeld = source.m_previousHeld;
        source.m_previousHeld = source.m_nextHeld = nullptr;
        source.m_listed = false;
    }

    // Writes the source's count as one line naming the peer and the first line held back.
    static void Report(TervanLogSource& source, const aDateTime& now)
    {
        Unlist(source);
        source.m_limit.TakeHeldBack([&](const char* sample, size_t sampleLength, unsigned count) {
            std::string report = std::to_string(count) + " more lines about the connection from " + source.m_name +
                                 " within one second were not logged; the first: " + std::string(sample, sampleLength);
            WriteLine(now, report.data(), static_cast<unsigned>(report.size()));
        });
    }

    static void ReportFinished(const aDateTime& now, bool all)
    {
        TervanLogSource* source = g_heldSources;
        while (source) {
            TervanLogSource* next = source->m_nextHeld;
            if (all || source->m_limit.HasFinishedCount(now.GetTime()))
                Report(*source, now);
            source = next;
        }
    }

    static void Log(TervanLogSource& source, TervanLogPeerLimit::Kind kind, const char* format, va_list arguments)
    {
        aProcessLock lock;
        TervanLogText message;
        TervanLogFormat::Format(message, format, arguments);
        aDateTime now = aDateTime::Now(); // one reading for every line of this call
        ReportFinishedRepeats(now);
        if (source.m_limit.HasFinishedCount(now.GetTime()))
            Report(source, now);
        const std::string& text = message.text;
        if (source.m_limit.Admit(kind, text.data(), text.size(), now.GetTime()))
            WriteLine(now, text.data(), static_cast<unsigned>(text.size()));
        else
            List(source);
    }
};

TervanLogSource::~TervanLogSource()
{
    aProcessLock lock;
    if (m_listed)
        TervanLogSources::Report(*this, aDateTime::Now()); // it goes before its second is over
}

void LogFrom(TervanLogSource& source, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TervanLogSources::Log(source, TervanLogPeerLimit::Kind::Ordinary, format, arguments);
    va_end(arguments);
}

void LogEventFrom(TervanLogSource& source, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TervanLogSources::Log(source, TervanLogPeerLimit::Kind::Event, format, arguments);
    va_end(arguments);
}

void LogMessage(const char* format, ...)
{
    aProcessLock lock;

    TervanLogText message;
    va_list arguments;
    va_start(arguments, format);
    TervanLogFormat::Format(message, format, arguments);
    va_end(arguments);

    aDateTime now = aDateTime::Now(); // one reading for both lines
    ReportFinishedRepeats(now);
    const std::string& text = message.text;
    if (Repeats().Admit(message.message, message.source, text.data(), text.size(), now.GetTime()))
        WriteLine(now, text.data(), static_cast<unsigned>(text.size()));
}

void FlushLogRepeats()
{
    aProcessLock lock;
    if (g_repeats && g_repeats->HasFinishedCounts(aCurrentTime()))
        WriteHeldBackCounts(aDateTime::Now());
    if (g_heldSources)
        TervanLogSources::ReportFinished(aDateTime::Now(), false);
}

void CloseEventLog()
{
    aProcessLock lock;
    if (g_heldSources)
        TervanLogSources::ReportFinished(aDateTime::Now(), true); // the program ends before their second does
    if (g_repeats) {
        WriteHeldBackCounts(aDateTime::Now()); // the program ends before their second does
        A_DELETE(g_repeats);
        g_repeats = nullptr;
    }
    StopLogFileWriter(); // every queued line is written first
    CloseLogFileWhenWritten();
}

void SetLogFileSwitch(const bool* writeLog)
{
    g_fileLogSwitch = writeLog;
}
