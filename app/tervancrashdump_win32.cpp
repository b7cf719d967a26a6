// tervancrashdump_win32.cpp - crash dumps on Windows: a minidump from the unhandled-exception filter.
//
// The filter may run on a damaged heap or while another thread holds the memory tracker's lock, so
// it allocates nothing: the file name goes into a fixed buffer.
#include "tervancrashdump.h"

#include <direct.h>
#include <windows.h>

#include <dbghelp.h>

#include <ctime>

namespace {

// MiniDumpWithDataSegs | MiniDumpWithIndirectlyReferencedMemory.
const MINIDUMP_TYPE DumpType = static_cast<MINIDUMP_TYPE>(0x41);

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

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception)
{
    if (InterlockedExchange(&g_crashing, 1) != 0) {
        for (;;)
            Sleep(INFINITE);
    }

    _mkdir(CrashDumpDirectory); // an existing directory or a failure is ignored

    char name[128];
    BuildDumpName(name);
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);

    MINIDUMP_EXCEPTION_INFORMATION information;
    information.ThreadId = GetCurrentThreadId();
    information.ExceptionPointers = exception;
    information.ClientPointers = TRUE;
    // With an invalid handle the call fails; nothing can be reported either way.
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, DumpType, &information, nullptr, nullptr);

    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return EXCEPTION_EXECUTE_HANDLER; // the system ends the process without its own error dialog
}

} // namespace

void InstallCrashDumpHandler()
{
    SetUnhandledExceptionFilter(&WriteCrashDump);
}
