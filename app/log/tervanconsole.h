// tervanconsole.h - console control: quit requests, title and screen-buffer size.
#pragma once

// Routes the console's quit events (Ctrl+C, closing the console, log-off, shutdown) to g_quit;
// the break key is swallowed and does not end the program. On POSIX, SIGUSR1 sets g_reloadNow.
void InstallConsoleControlHandler();

// Called once the orderly shutdown is done. On Windows a close, log-off or shutdown event waits for
// it before it lets the system end the process; elsewhere there is nothing to tell.
void ReportShutdownFinished();

// Sets the console window's title; nothing happens where there is no console to title.
void SetConsoleTitleText(const char* title);

// Sizes the console's screen buffer; a no-op where the console has no such buffer.
void SetConsoleBufferSize(int columns, int rows);
