// tervanconsole_posix.cpp - console control on POSIX terminals: signals for quit requests, xterm title.
#include "tervanconsole.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "tervanloop.h"

static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag is set from a signal handler");

// Interrupt, hang-up (terminal closed) and terminate (log-off, shutdown) all ask the program to quit.
static void OnQuitSignal(int)
{
    const int savedErrno = errno; // the wake-up writes; the interrupted code may be reading errno
    g_quit.store(true);
    WakeFrameLoop(); // the signal may have come to another thread than the one in the loop's wait
    errno = savedErrno;
}

static void SetSignalHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a quit request ends whatever call the main thread is waiting in.
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
}

void InstallConsoleControlHandler()
{
    SetSignalHandler(SIGINT, OnQuitSignal);
    SetSignalHandler(SIGHUP, OnQuitSignal);
    SetSignalHandler(SIGTERM, OnQuitSignal);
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
