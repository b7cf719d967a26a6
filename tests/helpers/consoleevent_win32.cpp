// consoleevent_win32.cpp - test helper: runs a program and, when told so on standard input, gives it a
// console close, log-off or shutdown event the way Windows does, then ends it the way Windows does.
//
// Usage: tervan_consoleevent close|logoff|shutdown PROGRAM [ARGUMENTS...]
// The program shares this helper's standard output and error. A line "send" on standard input
// delivers the event: Windows starts a thread in the process at kernel32's CtrlRoutine with the
// event's code, which calls the process's control handlers, and ends the process as soon as that
// thread returns, or after about five seconds. The helper's exit status is the program's.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const DWORD SystemTimeLimitMilliseconds = 5000;
const DWORD ExitAfterControlEvent = 0xC000013A; // STATUS_CONTROL_C_EXIT, what Windows ends it with

bool EventCode(const char* name, DWORD& code)
{
    if (std::strcmp(name, "close") == 0)
        code = CTRL_CLOSE_EVENT;
    else if (std::strcmp(name, "logoff") == 0)
        code = CTRL_LOGOFF_EVENT;
    else if (std::strcmp(name, "shutdown") == 0)
        code = CTRL_SHUTDOWN_EVENT;
    else
        return false;
    return true;
}

// The base of the module of that name in another process; null when it has none.
HMODULE ModuleIn(HANDLE process, const char* name)
{
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!K32EnumProcessModules(process, modules, sizeof(modules), &needed))
        return nullptr;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        char base[MAX_PATH];
        if (K32GetModuleBaseNameA(process, modules[i], base, sizeof(base)) && lstrcmpiA(base, name) == 0)
            return modules[i];
    }
    return nullptr;
}

// CtrlRoutine in the other process: at the same offset in its kernelbase as in ours.
LPTHREAD_START_ROUTINE CtrlRoutineIn(HANDLE process)
{
    HMODULE own = GetModuleHandleA("kernelbase.dll");
    FARPROC routine = own ? GetProcAddress(own, "CtrlRoutine") : nullptr;
    HMODULE theirs = ModuleIn(process, "kernelbase.dll");
    if (!routine || !theirs)
        return nullptr;
    ULONG_PTR offset = reinterpret_cast<ULONG_PTR>(routine) - reinterpret_cast<ULONG_PTR>(own);
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<ULONG_PTR>(theirs) + offset);
}

void Say(const char* format, unsigned long value)
{
    std::fprintf(stderr, "consoleevent: ");
    std::fprintf(stderr, format, value);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

// Delivers the event and ends the process when Windows would; false when it could not be delivered.
bool DeliverLikeWindows(HANDLE process, DWORD code)
{
    LPTHREAD_START_ROUTINE routine = CtrlRoutineIn(process);
    if (!routine) {
        Say("no CtrlRoutine in the program (error %lu)", GetLastError());
        return false;
    }
    DWORD started = GetTickCount();
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine, reinterpret_cast<void*>(ULONG_PTR(code)), 0, nullptr);
    if (!thread) {
        Say("cannot start the handler thread (error %lu)", GetLastError());
        return false;
    }
    HANDLE both[] = {thread, process};
    DWORD waited = WaitForMultipleObjects(2, both, FALSE, SystemTimeLimitMilliseconds);
    CloseHandle(thread);
    if (waited == WAIT_OBJECT_0 + 1) {
        Say("the program ended by itself after %lu ms", GetTickCount() - started);
        return true;
    }
    if (waited == WAIT_OBJECT_0)
        Say("the handler returned after %lu ms; ending the program", GetTickCount() - started);
    else
        Say("the handler did not return within %lu ms; ending the program", SystemTimeLimitMilliseconds);
    TerminateProcess(process, ExitAfterControlEvent);
    return true;
}

std::string CommandLineOf(int argc, char** argv, int first)
{
    std::string line;
    for (int i = first; i < argc; ++i) {
        if (!line.empty())
            line += ' ';
        line += '"';
        line += argv[i]; // the tests pass paths and options: no quotes, no trailing backslash
        line += '"';
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    DWORD code = 0;
    if (argc < 3 || !EventCode(argv[1], code)) {
        std::fprintf(stderr, "usage: tervan_consoleevent close|logoff|shutdown PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing; // standard input is the helper's: its "send" is not the program's
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(startup.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION child = {};
    std::string line = CommandLineOf(argc, argv, 2);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        Say("cannot start the program (error %lu)", GetLastError());
        return 2;
    }
    CloseHandle(child.hThread);

    char request[64];
    while (WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT && std::fgets(request, sizeof(request), stdin)) {
        if (std::strncmp(request, "send", 4) == 0 && !DeliverLikeWindows(child.hProcess, code))
            TerminateProcess(child.hProcess, 2);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}
