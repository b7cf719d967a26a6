// memorytracker_test_win32.cpp - memory tracker test helpers on Windows: exception codes, child processes.
#include "memorytracker_test_platform.h"

#include <windows.h>

#include <string>

namespace {

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS*)
{
    return EXCEPTION_EXECUTE_HANDLER; // the process ends with the exception code as its exit code
}

// Quotes one argument so that the child's run-time library reads it back unchanged.
std::string Quoted(const std::string& argument)
{
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\'); // before the closing quote
    quoted += '"';
    return quoted;
}

// Sets an environment variable for the lifetime of the object; child processes inherit it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        char old[32768];
        DWORD length = GetEnvironmentVariableA(name, old, sizeof(old));
        m_had = length > 0 && length < sizeof(old);
        if (m_had)
            m_old.assign(old, length);
        SetEnvironmentVariableA(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableA(m_name, m_had ? m_old.c_str() : nullptr); }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace

// An unhandled breakpoint ends the process with this exit code.
bool StoppedInDebugger(int exitStatus)
{
    return static_cast<DWORD>(exitStatus) == static_cast<DWORD>(EXCEPTION_BREAKPOINT);
}

// The Windows equivalent of a core file is the error-report dialog or a just-in-time debugger;
// ending the process with the exception code at once keeps either from starting.
void DisableCoreDumps()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&EndAtOnce);
}

int RunTestBinary(const std::string& directory, const std::vector<std::string>& arguments,
                  const char* variable, const char* value)
{
    char binary[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, binary, sizeof(binary));
    if (length == 0 || length >= sizeof(binary))
        return -1;

    std::string commandLine = Quoted(binary);
    for (const std::string& argument : arguments)
        commandLine += " " + Quoted(argument);

    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE quiet = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = quiet;
    startup.hStdError = quiet;

    PROCESS_INFORMATION process = {};
    BOOL started;
    {
        ScopedVariable environment(variable, value);
        ScopedVariable leaksOnPurpose("ASAN_OPTIONS", "detect_leaks=0"); // the child leaks on purpose
        started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                                 &startup, &process);
    }
    if (quiet != INVALID_HANDLE_VALUE)
        CloseHandle(quiet);
    if (!started)
        return -1;

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    BOOL known = GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Exception codes (0x80000000 and up) mean that the child did not end by itself.
    if (!known || exitCode >= 0x80000000u)
        return -1;
    return static_cast<int>(exitCode);
}
