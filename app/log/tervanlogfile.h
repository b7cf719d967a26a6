// tervanlogfile.h - opening the kept-open log file and noticing that it was taken away, per platform.
#pragma once

#include <cstdio>

// Opens the log file for appending in text mode, in a way that lets the operator delete it while
// the program holds it open; null when it cannot be opened.
FILE* OpenLogFileForAppend(const char* name);

// True when the file behind the stream is no longer the one of that name (deleted, or moved away
// and perhaps replaced), so that the next line goes to the file of the log's name again.
bool LogFileWasRemoved(FILE* stream, const char* name);

// For crash handlers: writes bytes straight to the stream's file, past its buffer and without
// locks (the stream's buffer is empty between the writer's batches); false when they were not taken.
bool WriteToLogFileNow(FILE* stream, const char* bytes, unsigned length);
