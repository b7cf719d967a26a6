// tervanlog.h - the event log: one printf-style call per message, to the console and optionally Tervan.log.
#pragma once

#include "astring.h"

// Logs one complete sentence (no line end). The console line carries the time of day; when the
// settings' WriteLog is on, the line is also appended to "Tervan.log" with the date. Text arguments
// are shown with their control bytes escaped and cut to a few hundred bytes (tervanlogformat.h).
// The same message (format) from the same source (its first text argument) is written at most ten
// times within one second of the clock; the lines beyond are counted and reported as one line once
// that second is over (tervanlogrepeats.h).
void LogMessage(const char* format, ...) A_PRINTF_FORMAT(1, 2);

// Reports the counts of a second that is over even when no further message comes; cheap enough
// for every pass of the frame loop.
void FlushLogRepeats();

// Reports what is still counted, closes Tervan.log and forgets the counts (at the program's end).
void CloseEventLog();

// The switch that says whether lines also go to Tervan.log (the settings' WriteLog), read at each
// line; null (the default) writes none. Its owner sets it back to null before it goes.
void SetLogFileSwitch(const bool* writeLog);
