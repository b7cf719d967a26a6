// tervanlog.h - the event log: one printf-style call per message, to the console and optionally Tervan.log.
#pragma once

#include <string>

#include "astring.h"
#include "tervanlogrepeats.h"

// Logs one complete sentence (no line end). The console line carries the time of day; when the
// settings' WriteLog is on, the line is also appended to "Tervan.log" with the date. Text arguments
// are shown with their control bytes escaped and cut to a few hundred bytes (tervanlogformat.h).
// The same message (format) from the same source (its first text argument and the numbers before
// it; all its numbers when it has no text argument) is written at most ten times within one second
// of the clock; the lines beyond are counted and reported as one line once that second is over
// (tervanlogrepeats.h). Lines about a peer go through LogFrom instead.
void LogMessage(const char* format, ...) A_PRINTF_FORMAT(1, 2);

// One peer whose lines are limited apart from everything else that is logged (TervanLogPeerLimit):
// a game server's connection holds one and logs its lines through it, so that what one game server
// sends can neither use up the limits of the others nor the table of LogMessage. Its name (the
// peer's address and port, which the peer cannot choose) goes into the report of the lines it held
// back; the report comes once their second is over, or when the source goes.
class TervanLogSource {
public:
    TervanLogSource() = default;
    TervanLogSource(const TervanLogSource&) = delete;
    TervanLogSource& operator=(const TervanLogSource&) = delete;
    ~TervanLogSource();

    void SetName(const char* name) { m_name = name; }

private:
    friend struct TervanLogSources;
    TervanLogPeerLimit m_limit;
    std::string m_name;
    // In the event log's list of sources that hold back a count.
    TervanLogSource* m_previousHeld = nullptr;
    TervanLogSource* m_nextHeld = nullptr;
    bool m_listed = false;
};

// A line about the peer of `source`, limited as its ordinary lines are.
void LogFrom(TervanLogSource& source, const char* format, ...) A_PRINTF_FORMAT(2, 3);
// A line about the peer's arrival, login, link or departure: written whatever its ordinary lines
// did, a few a second at most.
void LogEventFrom(TervanLogSource& source, const char* format, ...) A_PRINTF_FORMAT(2, 3);

// Reports the counts of a second that is over even when no further message comes; cheap enough
// for every pass of the frame loop.
void FlushLogRepeats();

// Reports what is still counted, ends the writer of Tervan.log once every queued line is written
// (tervanlogfilewriter.h), closes the file and forgets the counts (at the program's end).
void CloseEventLog();

// The switch that says whether lines also go to Tervan.log (the settings' WriteLog), read at each
// line; null (the default) writes none. Its owner sets it back to null before it goes.
void SetLogFileSwitch(const bool* writeLog);
