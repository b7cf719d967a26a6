// tervanconsole.h - console control: quit requests, title and screen-buffer size.
#pragma once

// Routes the console's quit events (Ctrl+C, closing the console, log-off, shutdown) to g_quit;
// the break key is swallowed and does not end the program.
void InstallConsoleControlHandler();

// Sets the console window's title; nothing happens where there is no console to title.
void SetConsoleTitleText(const char* title);

// Sizes the console's screen buffer; a no-op where the console has no such buffer.
void SetConsoleBufferSize(int columns, int rows);
