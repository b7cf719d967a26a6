// tervanmain.cpp - start-up order, the frame loop and the shutdown of the program.
#include "tervanmain.h"

#include "amemory.h"
#include "astring.h"
#include "tervanconnectworker.h"
#include "tervanconsole.h"
#include "tervanconsoleoutput.h"
#include "tervanconsolewriter.h"
#include "tervancrashdump.h"
#include "tervancrashstore.h"
#include "tervanframemanager.h"
#include "tervanhandover.h"
#include "tervanversion.h"
#include "tervanlistener.h"
#include "tervanlog.h"
#include "tervanlogfilewriter.h"
#include "tervanloop.h"
#include "tervannotify.h"
#include "tervanreload.h"
#include "tervanservicenotifier.h"
#include "tervansettings.h"
#include "tervanstatus.h"

// Interrupted connects end at once; a name look-up that hangs is left behind when the process ends.
static const unsigned ExitWaitForConnectsMilliseconds = 1000;

namespace {

// A reload asked for by a signal or the service manager: Tervan.cfg is looked at now, by the rules of
// the regular look, and the outcome goes to the log, the answer file and the service manager once it
// is known (a file that changed is read off the relay thread). One reload is answered before the next
// is taken, so that each request has its own answer and RELOADING=1 and READY=1 come in pairs.
class ReloadRequests {
public:
    ReloadRequests(TervanServiceNotifier* notifier, TervanReloadAnswers& answers)
        : m_notifier(notifier)
        , m_answers(answers)
    {
    }

    // Takes a request that came meanwhile, unless the previous one is still waiting for its outcome.
    void TakeRequest()
    {
        if (m_waiting || !g_reloadNow.exchange(false))
            return;
        if (m_notifier)
            m_notifier->Reloading();
        m_waiting = true;
        g_settings->LookNow([this](const TervanLookOutcome& outcome) { Answer(outcome); });
    }

private:
    void Answer(const TervanLookOutcome& outcome)
    {
        TervanReloadAnswer::Outcome answer = TervanReloadAnswer::Refused;
        if (!outcome.accepted) {
            LogMessage("Reload refused: %s; keeping the current settings.", outcome.reason.c_str());
        } else {
            answer = outcome.applied ? TervanReloadAnswer::Applied : TervanReloadAnswer::Unchanged;
            LogMessage(outcome.applied ? "Reload done: Tervan.cfg applied." : "Reload done: Tervan.cfg unchanged.");
        }
        if (!m_answers.Answer(answer, outcome.reason))
            LogMessage("Error: Unable to write %s; tervan --reload gets no answer.", ReloadAnswerFileName);
        if (m_notifier)
            m_notifier->Reloaded();
        m_waiting = false;
    }

    TervanServiceNotifier* m_notifier;
    TervanReloadAnswers& m_answers;
    bool m_waiting = false;
};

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
    StartLogFileWriter(); // from here on the relay thread only queues the lines of Tervan.log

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
    LogMessage("Tervan v%s started - Built on %s at %s", g_version, __DATE__, __TIME__);
    // Without the wait the loop still runs, passing every millisecond as it would in a test.
    OpenFrameLoopWait();
    // Reload requests are taken from here on (the signal's handler is in place): the answer file says so.
    TervanReloadAnswers answers;
    answers.Start();
    // Under a service manager that listens (systemd with Type=notify); otherwise there is none.
    TervanServiceNotifier* notifier = OpenServiceNotify() ? A_NEW TervanServiceNotifier() : nullptr;
    TakeOverFromPreviousProgram(); // sets g_listener when an earlier image handed its ports over
    if (!g_listener)
        TakeBackAfterCrash(); // sets g_listener when the service manager kept the ports of a crashed run
    if (!g_listener)
        g_listener = A_NEW TervanListener();
    g_frameManager = A_NEW TervanFrameManager();
    A_NEW TervanStatus(); // registers itself; opens the status page when StatusPort asks for it
    if (notifier && !g_quit.load()) {
        // Ready means game servers can connect: without a listening port the manager's start limit
        // ends the run, and its restart fetches the server list again.
        if (g_listener->GetSocketCount() > 0)
            notifier->Ready();
        else
            notifier->NotReady("No game-server port is open; see Tervan.log");
    }

    // From here on the relay thread runs the loop: a changed Tervan.cfg is read off it.
    g_settings->ReadInBackground();
    ReloadRequests reloads(notifier, answers);

    // The quit flag starts clear; it is not cleared again here, so that a quit request made while
    // the listener was still fetching the server list is not lost.
    while (!g_quit.load()) {
        RunFramePass();
        reloads.TakeRequest();
        FlushLogRepeats();
        // Connects abandoned by game servers that left end on their own; their sockets close then.
        TervanConnectWorker::ReapReleased();
        if (notifier)
            KeepCrashStoreCurrent();
        HandOverIfRequested();
    }

    if (notifier)
        notifier->Stopping();
    // An orderly end: nothing is taken back, and every connection's end reaches its peer.
    EmptyCrashStore();
    // The last line: the settings, which say whether Tervan.log is written, go with the other objects.
    LogMessage("Shutting down...");
    ShutdownAllObjects(); // the notifier among them
    CloseServiceNotify();
    answers.Stop();
    TervanConnectWorker::ReapReleasedWithin(ExitWaitForConnectsMilliseconds);
    CloseFrameLoopWait();
    CloseEventLog();
    StopConsoleWriter(); // every queued line is written before the program ends
    ReportShutdownFinished();
    return 0;
}
