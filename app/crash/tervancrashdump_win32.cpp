// tervancrashdump_win32.cpp - crash dumps on Windows: a minidump from the unhandled-exception filter.
//
// The filter may run on a damaged heap or while another thread holds the memory tracker's lock, so
// it allocates nothing: the file name goes into a fixed buffer.
#include "tervancrashdump.h"
#include "tervanconsolewriter.h"
#include "tervanlogfilewriter.h"

#include <direct.h>
#include <windows.h>

#include <dbghelp.h>

#include <csignal>
#include <ctime>

namespace {

// MiniDumpWithDataSegs | MiniDumpWithIndirectlyReferencedMemory.
const MINIDUMP_TYPE DumpType = static_cast<MINIDUMP_TYPE>(0x41);

// The run-time's abort ends the process without an exception of the system, so the filter would
// never see it; an uncaught C++ exception (the allocator's out-of-memory exception among them) ends
// there through std::terminate. Abort raises this code (STATUS_FATAL_APP_EXIT) instead.
const DWORD AbortExceptionCode = 0x40000015;

// Only the first crashing thread writes a dump; the process ends when it is done.
LONG g_crashing = 0;

void BuildDumpName(char (&name)[128])
{
    __time64_t now = _time64(nullptr);
    struct tm local = {};
    _localtime64_s(&local, &now);
    FormatCrashDumpName(name, sizeof(name), '\\', static_cast<unsigned>(local.tm_mday),
                        static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_year + 1900),
                        static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                        static_cast<unsigned>(local.tm_sec));
}

// The dump of one crash: which thread crashed and how.
struct CrashReport {
    DWORD threadId;
    EXCEPTION_POINTERS* exception;
};

void WriteDump(const CrashReport& report)
{
    WriteQueuedConsoleLinesNow(); // the lines logged before the crash still reach the console
    WriteQueuedLogFileLinesNow(); // and Tervan.log
    _mkdir(CrashDumpDirectory); // an existing directory or a failure is ignored

    char name[128];
    BuildDumpName(name);
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return; // nowhere to write; nothing can be reported either

    MINIDUMP_EXCEPTION_INFORMATION information;
    information.ThreadId = report.threadId;
    information.ExceptionPointers = report.exception;
    information.ClientPointers = TRUE;
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, DumpType, &information, nullptr, nullptr);
    CloseHandle(file);
}

DWORD WINAPI WriteDumpOnHelperThread(void* parameter)
{
    WriteDump(*static_cast<const CrashReport*>(parameter));
    return 0;
}

bool IsStackOverflow(const EXCEPTION_POINTERS* exception)
{
    return exception && exception->ExceptionRecord &&
           exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception)
{
    if (InterlockedExchange(&g_crashing, 1) != 0) {
        for (;;)
            Sleep(INFINITE);
    }

    CrashReport report = {GetCurrentThreadId(), exception};
    // After a stack overflow a few kilobytes of stack are left, far too few for the dump writer:
    // a helper thread with a stack of its own writes the dump of this thread then. The process
    // ends right after it, as the unwinding that follows the filter's result needs stack as well.
    if (IsStackOverflow(exception)) {
        HANDLE helper = CreateThread(nullptr, 0, &WriteDumpOnHelperThread, &report, 0, nullptr);
        if (helper) {
            WaitForSingleObject(helper, INFINITE);
            TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
        }
    }
    WriteDump(report);
    return EXCEPTION_EXECUTE_HANDLER; // the system ends the process without its own error dialog
}

void RaiseOnAbort(int)
{
    RaiseException(AbortExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

} // namespace

void InstallCrashDumpHandler()
{
    SetUnhandledExceptionFilter(&OnUnhandledException);
    signal(SIGABRT, &RaiseOnAbort);
}
