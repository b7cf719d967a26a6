// tervanconsoleoutput.h - the raw console output under the event log, one implementation per platform.
#pragma once

// Makes the console safe to write from any state it is left in: a reader that goes away (a closed
// pipe) must not end the program, and on Windows a selection in the console window (QuickEdit)
// must not hold up the program's output. Called once at start-up.
void PrepareConsoleOutput();

// Writes the bytes to standard output and flushes them; false when the console cannot take them
// (closed, broken pipe, any other error), and the rest of the bytes is then dropped.
bool WriteToConsole(const char* bytes, unsigned length);
