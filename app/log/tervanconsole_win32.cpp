// tervanconsole_win32.cpp - console control on Windows: control-event handler, title, screen buffer.
#include "tervanconsole.h"
#include "tervanconsole_win32.h"

#include "tervanloop.h"

namespace {

// Windows ends the process about five seconds after a close, log-off or shutdown event whatever the
// handler does; the handler gives up a little before, so that the end is never a surprise.
const DWORD ShutdownWaitMilliseconds = 4000;

// Set once when the orderly shutdown is done; manual reset, so that every waiting handler sees it.
HANDLE ShutdownFinishedEvent()
{
    static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

} // namespace

BOOL HandleConsoleControl(DWORD code, HANDLE shutdownFinished)
{
    switch (code) {
    case CTRL_C_EVENT:
        g_quit.store(true);
        WakeFrameLoop(); // the handler runs on a thread of its own
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_quit.store(true);
        WakeFrameLoop();
        // The system ends the process as soon as this returns: the shutdown must be done by then.
        if (shutdownFinished)
            WaitForSingleObject(shutdownFinished, ShutdownWaitMilliseconds);
        break;
    default:
        break; // CTRL_BREAK_EVENT among them: swallowed
    }
    return TRUE;
}

BOOL WINAPI TervanConsoleControlHandler(DWORD code)
{
    return HandleConsoleControl(code, ShutdownFinishedEvent());
}

void InstallConsoleControlHandler()
{
    ShutdownFinishedEvent(); // made now rather than inside the handler
    SetConsoleCtrlHandler(&TervanConsoleControlHandler, TRUE);
}

void ReportShutdownFinished()
{
    HANDLE event = ShutdownFinishedEvent();
    if (event)
        SetEvent(event);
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
