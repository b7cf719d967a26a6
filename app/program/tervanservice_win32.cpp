// tervanservice_win32.cpp - Tervan as a Windows service: registration with the service manager, and
// the run under it, where stop and shutdown take the orderly shutdown that Ctrl+C takes and a
// parameter change has Tervan.cfg looked at at once.
#include "tervanservice.h"
#include "tervanservice_win32.h"
#include "tervanservicerights_win32.h"

#include <cstdio>
#include <mutex>
#include <windows.h>

#include "tervancommandline.h"
#include "tervanloop.h"
#include "tervanmain.h"

namespace {

const char ServiceName[] = "Tervan";
const char ServiceDisplayName[] = "Tervan relay";
const char ServiceDescription[] = "Relays game servers to a WOL chat network; logs to Tervan.log.";
// What the service manager is told to allow for a stop: the shutdown waits up to about one second
// for connects in progress, and the rest is quick.
const DWORD StopWaitHintMilliseconds = 10000;
// How long removing waits for a running service to stop.
const DWORD RemoveStopWaitMilliseconds = 30000;
const DWORD StopPollMilliseconds = 200;
const int FailureExitCode = 1;

std::string SystemErrorText(DWORD code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 && text ? std::string(text, length) : std::string();
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                               result.back() == '.'))
        result.pop_back();
    return result.empty() ? "system error" : result;
}

// What an operator can do about the commonest failures.
const char* Advice(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return " (run it from a command prompt opened as administrator)";
    case ERROR_SERVICE_EXISTS:
        return " (remove it first with: tervan --remove-service)";
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return " (it is not installed)";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return " (a removal waits for the service manager to let go of it; close its window, or restart Windows)";
    default:
        return "";
    }
}

int Fail(const char* what, DWORD code)
{
    std::fprintf(stderr, "tervan: %s: %s (error %lu)%s\n", what, SystemErrorText(code).c_str(),
                 static_cast<unsigned long>(code), Advice(code));
    return FailureExitCode;
}

std::string ProgramPath()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2); // cut short: try again with room
    }
}

std::string DirectoryOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    // "C:\tervan.exe" lives in "C:\", not in "C:" (which is the drive's current directory).
    return path.substr(0, slash == 2 && path[1] == ':' ? slash + 1 : slash);
}

// The full path of an existing directory; false when there is none of that name.
bool FullDirectoryPath(const std::string& given, std::string& full)
{
    DWORD needed = GetFullPathNameA(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    full.assign(needed, '\0');
    DWORD length = GetFullPathNameA(given.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed)
        return false;
    full.resize(length);
    // A trailing separator says nothing ("C:\Tervan\" is "C:\Tervan"), except in a drive's root.
    while (full.size() > 3 && (full.back() == '\\' || full.back() == '/'))
        full.pop_back();
    DWORD attributes = GetFileAttributesA(full.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Closes a service-manager handle at the end of its scope.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle)
        : m_handle(handle)
    {
    }
    ~ServiceHandle()
    {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE Get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// True once the service is stopped, false when it still runs after `limit` milliseconds.
bool WaitUntilStopped(SC_HANDLE service, DWORD limit)
{
    DWORD started = GetTickCount();
    for (;;) {
        SERVICE_STATUS status;
        if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED)
            return true;
        if (GetTickCount() - started >= limit)
            return false;
        Sleep(StopPollMilliseconds);
    }
}

// ---- the run under the service manager ----

// The status the service manager sees; the control handler and the service's own thread both report.
class ServiceStatus {
public:
    bool Register(LPHANDLER_FUNCTION_EX handler)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_handle = RegisterServiceCtrlHandlerExA(ServiceName, handler, nullptr);
        return m_handle != nullptr;
    }

    void Report(DWORD state, DWORD exitCode = NO_ERROR)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_handle)
            return;
        // A stop asked for while the service was starting is not undone by the start's "running".
        if (state == SERVICE_RUNNING && m_status.dwCurrentState == SERVICE_STOP_PENDING)
            return;
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwCurrentState = state;
        m_status.dwControlsAccepted =
            state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
        m_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        m_status.dwServiceSpecificExitCode = exitCode;
        bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        m_status.dwCheckPoint = pending ? m_status.dwCheckPoint + 1 : 0;
        m_status.dwWaitHint = pending ? StopWaitHintMilliseconds : 0;
        SetServiceStatus(m_handle, &m_status);
    }

private:
    std::mutex m_mutex;
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    SERVICE_STATUS m_status = {};
};

ServiceStatus g_serviceStatus;
int g_serviceExitCode = FailureExitCode; // until the service has run

// Runs on a thread of the service manager's dispatcher.
DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        g_serviceStatus.Report(SERVICE_STOP_PENDING);
        g_quit.store(true);
        WakeFrameLoop();
        return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
        // sc control Tervan paramchange: Tervan.cfg is looked at now, on the main thread; the answer
        // goes to Tervan.log and Tervan.reload.
        g_reloadNow.store(true);
        WakeFrameLoop();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// A service is not ended by a console event: the service manager's stop and shutdown do that. A user
// who logs off in particular must not end a service.
BOOL WINAPI IgnoreConsoleControl(DWORD)
{
    return TRUE;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    if (!g_serviceStatus.Register(&OnServiceControl))
        return;
    g_serviceStatus.Report(SERVICE_START_PENDING);
    // There is no console: what would go to it goes nowhere, and Tervan.log has the event log.
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
    g_serviceStatus.Report(SERVICE_RUNNING);
    g_serviceExitCode = TervanMain(TervanOutput::LogFileOnly);
    g_serviceStatus.Report(SERVICE_STOPPED, static_cast<DWORD>(g_serviceExitCode));
}

} // namespace

std::string QuoteCommandLineArgument(const std::string& argument)
{
    std::string quoted = "\"";
    std::string::size_type i = 0;
    for (;;) {
        std::string::size_type backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, '\\'); // the closing quote must stay a quote
            break;
        }
        if (argument[i] == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        quoted.push_back(argument[i]);
        ++i;
    }
    quoted.push_back('"');
    return quoted;
}

std::string ServiceCommandLine(const std::string& program, const std::string& directory)
{
    return QuoteCommandLineArgument(program) + " --service --dir " + QuoteCommandLineArgument(directory);
}

// Whoever may replace the program file, or put a file beside it, runs code as the service.
static bool RefuseReplaceableProgram(const std::string& program)
{
    for (const std::string& path : {DirectoryOf(program), program}) {
        const std::string who = OrdinaryUsersWhoCanChange(path);
        if (who.empty())
            continue;
        std::fprintf(stderr,
                     "tervan: cannot install the service: %s may change %s, and whoever replaces tervan.exe or puts\n"
                     "a file beside it runs code as the service. Put tervan.exe in a folder only administrators can\n"
                     "change (for example C:\\Program Files\\Tervan) and install from there; --dir still names the\n"
                     "folder Tervan works in.\n",
                     who.c_str(), path.c_str());
        return false;
    }
    return true;
}

int InstallTervanService(const char* directory)
{
    const std::string program = ProgramPath();
    if (program.empty())
        return Fail("cannot find the program's own path", GetLastError());
    const std::string given = directory ? std::string(directory) : DirectoryOf(program);
    std::string folder;
    if (!FullDirectoryPath(given, folder)) {
        std::fprintf(stderr, "tervan: cannot install the service to run in %s (no such directory)\n", given.c_str());
        return TervanUsageExitCode;
    }
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager.Get())
        return Fail("cannot open the service manager", GetLastError());
    // Asked first: creating it again would not say so everywhere (Wine, for one, replaces it).
    if (ServiceHandle(OpenServiceA(manager.Get(), ServiceName, SERVICE_QUERY_STATUS)).Get())
        return Fail("cannot install the service", ERROR_SERVICE_EXISTS);
    if (!RefuseReplaceableProgram(program))
        return FailureExitCode;
    const std::string commandLine = ServiceCommandLine(program, folder);
    // The service's own virtual account, not the local system: a fault in Tervan, or a file it is
    // made to load, then holds no more than that account's rights.
    ServiceHandle service(CreateServiceA(manager.Get(), ServiceName, ServiceDisplayName, SERVICE_CHANGE_CONFIG,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         commandLine.c_str(), nullptr, nullptr, nullptr, TervanServiceAccount, nullptr));
    if (!service.Get())
        return Fail("cannot install the service", GetLastError());
    SERVICE_DESCRIPTIONA description;
    description.lpDescription = const_cast<char*>(ServiceDescription);
    ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description); // only shown to the operator
    SERVICE_SID_INFO sidInfo;
    sidInfo.dwServiceSidType = SERVICE_SID_TYPE_UNRESTRICTED; // the account's rights are the service's own
    ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_SERVICE_SID_INFO, &sidInfo);
    std::string why;
    if (!GrantServiceFolderRights(folder, why))
        std::fprintf(stderr,
                     "tervan: WARNING: could not let %s write in %s (%s). Until an administrator runs\n"
                     "  icacls \"%s\" /grant \"%s:(OI)(CI)M\"\n"
                     "the service cannot write Tervan.log there.\n",
                     TervanServiceAccount, folder.c_str(), why.c_str(), folder.c_str(), TervanServiceAccount);
    std::printf("Installed the service %s: it starts at boot, runs as %s and works in %s\n"
                "Start it now with: net start %s\n",
                ServiceName, TervanServiceAccount, folder.c_str(), ServiceName);
    return 0;
}

int RemoveTervanService()
{
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.Get())
        return Fail("cannot open the service manager", GetLastError());
    ServiceHandle service(OpenServiceA(manager.Get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service.Get())
        return Fail("cannot open the service", GetLastError());
    SERVICE_STATUS status;
    if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        std::printf("Stopping the service %s...\n", ServiceName);
        std::fflush(stdout);
        if (!WaitUntilStopped(service.Get(), RemoveStopWaitMilliseconds))
            std::fprintf(stderr, "tervan: the service %s has not stopped yet; it is removed once it has\n", ServiceName);
    } else if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
        Fail("cannot stop the service", GetLastError()); // removed all the same, once it stops
    }
    if (!DeleteService(service.Get()))
        return Fail("cannot remove the service", GetLastError());
    std::printf("Removed the service %s.\n", ServiceName);
    return 0;
}

int RunTervanService()
{
    SetConsoleCtrlHandler(&IgnoreConsoleControl, TRUE);
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(ServiceName), &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr, "tervan: --service is for the service manager; start the service with: net start %s\n",
                         ServiceName);
            return TervanUsageExitCode;
        }
        return Fail("cannot reach the service manager", error);
    }
    return g_serviceExitCode;
}

const char* ServiceUsageSynopsis()
{
    return "       tervan --install-service [--dir DIR] | --remove-service\n";
}

const char* ServiceUsageOptions()
{
    return "  --install-service  register the service \"Tervan\", which starts at boot and runs in DIR\n"
           "                     (default: the program's directory); as a service its log is Tervan.log only\n"
           "  --remove-service   stop the service and unregister it\n";
}
