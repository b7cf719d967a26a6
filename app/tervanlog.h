// tervanlog.h - the event log: one printf-style call per message, to the console and optionally Tervan.log.
#pragma once

#include "astring.h"

// Logs one complete sentence (no line end). The console line carries the time of day; when the
// settings' WriteLog is on, the line is also appended to "Tervan.log" with the date.
void LogMessage(const char* format, ...) A_PRINTF_FORMAT(1, 2);
