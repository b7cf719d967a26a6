// tervanconsole_win32.h - the Windows console control handler, declared so tests can call it directly.
#pragma once

#include <windows.h>

// Sets the quit flag for Ctrl+C (0), closing the console (2), log-off (5) and shutdown (6); the
// break key (1) and every other code do nothing. Returns TRUE for every code, so the system's
// default handler never ends the process. For close, log-off and shutdown it returns only once the
// orderly shutdown has finished (or after a few seconds), since the system ends the process as soon
// as it returns.
BOOL WINAPI TervanConsoleControlHandler(DWORD code);

// The handler's work, with the event that reports the end of the shutdown given by the caller.
BOOL HandleConsoleControl(DWORD code, HANDLE shutdownFinished);
