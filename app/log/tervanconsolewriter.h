// tervanconsolewriter.h - console lines of the event log, written by a thread of their own.
#pragma once

// Starts the thread that writes console lines, so that a console that stalls (a pipe nobody reads,
// a stopped terminal) never holds up the caller. Until it runs, and after it stopped, each line is
// written at once by the thread that logs it.
void StartConsoleWriter();

// Writes every queued line, as long as the console keeps taking them, then ends the thread. A
// console that takes nothing for two seconds is given up, and its thread is left to the process end.
void StopConsoleWriter();

// One console line: stamp, text (length bytes) and a line feed. Never waits for the console while
// the writer runs: a line that does not fit into the bounded queue is counted instead, and the
// count is written as a line of its own once the console takes lines again.
void WriteConsoleLine(const char* stamp, const char* text, unsigned length);

// For crash handlers: writes what is queued straight away, without locks or allocation; skipped
// while the writer is inside a write, since the console is stalled then.
void WriteQueuedConsoleLinesNow();
