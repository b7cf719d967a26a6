// tervanconsole_win32.cpp - console control on Windows: control-event handler, title, screen buffer.
#include "tervanconsole.h"
#include "tervanconsole_win32.h"

#include "tervanglobals.h"
#include "tervanloop.h"

BOOL WINAPI TervanConsoleControlHandler(DWORD code)
{
    switch (code) {
    case CTRL_C_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_quit.store(true);
        WakeFrameLoop(); // the handler runs on a thread of its own
        break;
    default:
        break; // CTRL_BREAK_EVENT among them: swallowed
    }
    return TRUE;
}

void InstallConsoleControlHandler()
{
    SetConsoleCtrlHandler(&TervanConsoleControlHandler, TRUE);
}

void SetConsoleTitleText(const char* title)
{
    SetConsoleTitleA(title);
}

void SetConsoleBufferSize(int columns, int rows)
{
    COORD size;
    size.X = static_cast<SHORT>(columns);
    size.Y = static_cast<SHORT>(rows);
    SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), size);
}
