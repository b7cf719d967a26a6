// tervanmain.cpp - start-up order, the frame loop and the shutdown of the program.
#include "tervanmain.h"

#include "amemory.h"
#include "astring.h"
#include "tervanconnectworker.h"
#include "tervanconsole.h"
#include "tervanconsoleoutput.h"
#include "tervanconsolewriter.h"
#include "tervancrashdump.h"
#include "tervanframemanager.h"
#include "tervanversion.h"
#include "tervanlistener.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervansettings.h"
#include "tervanstatus.h"

// Interrupted connects end at once; a name look-up that hangs is left behind when the process ends.
static const unsigned ExitWaitForConnectsMilliseconds = 1000;

namespace {

void PrepareConsole()
{
    InstallConsoleControlHandler();
    PrepareConsoleOutput();
    StartConsoleWriter();
    SetConsoleTitleText(aString::Format("Tervan %s", g_version).GetBuffer());
    SetConsoleBufferSize(80, 32766);
}

} // namespace

int TervanMain(TervanOutput output)
{
    RenderVersion();
    if (output == TervanOutput::Console)
        PrepareConsole();
    InstallCrashDumpHandler();

    // The settings come first: the event log reads WriteLog from them.
    g_settings = A_NEW TervanSettings();
    if (g_settings->IsRefusedAtStart()) {
        // A Tervan.cfg that is there but cannot be used: its "Error:" line is logged, and the
        // defaults (every address allowed) never stand in for it.
        ShutdownAllObjects();
        CloseEventLog();
        StopConsoleWriter();
        ReportShutdownFinished();
        return TervanRefusedSettingsExitCode;
    }
    // __DATE__ is "Mmm dd yyyy" (day padded with a blank) and __TIME__ "hh:mm:ss".
    LogMessage("Tervan v%d.%d.%d started - Built on %s at %s", TervanVersionMajor, TervanVersionMinor,
               TervanVersionPatch, __DATE__, __TIME__);
    // Without the wait the loop still runs, passing every millisecond as it would in a test.
    OpenFrameLoopWait();
    g_listener = A_NEW TervanListener();
    g_frameManager = A_NEW TervanFrameManager();
    A_NEW TervanStatus(); // registers itself; opens the status page when StatusPort asks for it

    // The quit flag starts clear; it is not cleared again here, so that a quit request made while
    // the listener was still fetching the server list is not lost.
    while (!g_quit.load()) {
        RunFramePass();
        FlushLogRepeats();
        // Connects abandoned by game servers that left end on their own; their sockets close then.
        TervanConnectWorker::ReapReleased();
    }

    // The last line: the settings, which say whether Tervan.log is written, go with the other objects.
    LogMessage("Shutting down...");
    ShutdownAllObjects();
    TervanConnectWorker::ReapReleasedWithin(ExitWaitForConnectsMilliseconds);
    CloseFrameLoopWait();
    CloseEventLog();
    StopConsoleWriter(); // every queued line is written before the program ends
    ReportShutdownFinished();
    return 0;
}
