// tervanconsole_posix.cpp - console control on POSIX terminals: signals for quit requests, xterm title.
#include "tervanconsole.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "tervanloop.h"

static_assert(std::atomic<bool>::is_always_lock_free, "the quit and reload flags are set from a signal handler");

// Interrupt, hang-up (terminal closed) and terminate (log-off, shutdown) all ask the program to quit.
static void OnQuitSignal(int)
{
    const int savedErrno = errno; // the wake-up writes; the interrupted code may be reading errno
    g_quit.store(true);
    WakeFrameLoop(); // the signal may have come to another thread than the one in the loop's wait
    errno = savedErrno;
}

// SIGUSR1 asks for a look at Tervan.cfg now; the main thread does it in its loop.
static void OnReloadSignal(int)
{
    const int savedErrno = errno;
    g_reloadNow.store(true);
    WakeFrameLoop();
    errno = savedErrno;
}

// Without `restart`, a signal ends whatever call the main thread is waiting in (a quit request must);
// a reload request lets an interrupted call go on, the wake-up alone ends the loop's wait.
static void SetSignalHandler(int signalNumber, void (*handler)(int), bool restart = false)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(signalNumber, &action, nullptr);
}

void InstallConsoleControlHandler()
{
    SetSignalHandler(SIGINT, OnQuitSignal);
    SetSignalHandler(SIGHUP, OnQuitSignal);
    SetSignalHandler(SIGTERM, OnQuitSignal);
    SetSignalHandler(SIGUSR1, OnReloadSignal, true);
    // Ctrl+\ is the terminal's break key; like Ctrl+Break it is swallowed.
    SetSignalHandler(SIGQUIT, SIG_IGN);
}

// A signal handler returns at once, and the process ends by itself: no one waits for the shutdown.
void ReportShutdownFinished() {}

void SetConsoleTitleText(const char* title)
{
    if (!isatty(STDOUT_FILENO))
        return; // the escape sequence would only litter a pipe or a file
    std::printf("\033]0;%s\007", title);
    std::fflush(stdout);
}

// Terminals size their own scroll-back; there is nothing to set.
void SetConsoleBufferSize(int, int) {}
