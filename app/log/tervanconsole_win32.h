// tervanconsole_win32.h - the Windows console control handler, declared so tests can call it directly.
#pragma once

#include <windows.h>

// Sets the quit flag for Ctrl+C (0), closing the console (2), log-off (5) and shutdown (6); the
// break key (1) and every other code do nothing. Returns TRUE for every code, so the system's
// default handler never ends the process.
BOOL WINAPI TervanConsoleControlHandler(DWORD code);
