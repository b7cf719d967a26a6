// tervanhandover_posix.cpp - hand-over on Linux: SIGUSR2, the state in a memory file, descriptors kept open across execve.
#include "tervanhandoverplatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "aplatform.h"
#include "tervanloop.h"

extern char** environ;

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the hand-over request is set from a signal handler");

// The new image finds the state's descriptor and the handed sockets' descriptors here.
const char StateVariable[] = "TERVAN_HANDOVER_STATE";
const char SocketsVariable[] = "TERVAN_HANDOVER_SOCKETS";

// How long the program file gets to say which state it reads; it answers before reading any setting.
const long long StateVersionWaitMilliseconds = 5000;

std::atomic<bool> g_requested(false);
std::string g_programPath;

void OnHandOverSignal(int)
{
    const int savedErrno = errno; // the wake-up writes; the interrupted code may be reading errno
    g_requested.store(true);
    WakeFrameLoop(); // the signal may have come to another thread than the one in the loop's wait
    errno = savedErrno;
}

// Blocked across the exec, a request that comes meanwhile waits for the new image's handler
// instead of ending the process (the default action) before the handler is in place.
void BlockRequests(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

std::string SystemError(const char* call, int error)
{
    return std::string(call) + " failed: " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

bool ParseNumber(const char* text, size_t length, unsigned long long& value)
{
    if (length == 0 || length > 18)
        return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
    }
    return true;
}

bool ParseHandles(const char* text, std::vector<TervanStateHandle>& handles)
{
    bool valid = true;
    const char* start = text;
    while (*start) {
        const char* end = std::strchr(start, ',');
        const size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        unsigned long long value = 0;
        if (ParseNumber(start, length, value) && value > 2 && value <= INT_MAX)
            handles.push_back(value);
        else
            valid = false; // the readable ones are still closed when the state is refused
        if (!end)
            break;
        start = end + 1;
    }
    return valid;
}

bool ReadWhole(int descriptor, std::string& bytes, std::string& why)
{
    bytes.clear();
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(descriptor, buffer, sizeof(buffer), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = SystemError("reading the state", errno);
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

bool WriteWhole(int descriptor, const std::string& bytes, std::string& why)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            why = SystemError("writing the state", put < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

// A memory file; where there is none, an unnamed file in the temporary directory.
int OpenStateFile(std::string& why)
{
    int descriptor = memfd_create("tervan-state", 0);
    if (descriptor >= 0)
        return descriptor;
    const int memoryError = errno;
    const char* directory = std::getenv("TMPDIR");
    descriptor = open(directory && *directory ? directory : "/tmp", O_TMPFILE | O_RDWR, 0600);
    if (descriptor < 0)
        why = SystemError("memfd_create", memoryError);
    return descriptor;
}

// The arguments this image was started with; a --dir value becomes the directory it runs in now,
// since the new image starts there and a relative one would lead elsewhere.
bool ReadArguments(std::vector<std::string>& arguments, std::string& why)
{
    const int descriptor = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        why = SystemError("opening /proc/self/cmdline", errno);
        return false;
    }
    std::string text;
    const bool read = ReadWhole(descriptor, text, why);
    close(descriptor);
    if (!read)
        return false;
    arguments.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    char directory[PATH_MAX];
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--dir" && getcwd(directory, sizeof(directory)))
            arguments[i + 1] = directory;
    }
    if (arguments.empty())
        arguments.push_back(g_programPath);
    return true;
}

struct DescriptorFlags {
    int descriptor;
    int flags;
};

// The handed descriptors stay open across the exec, every other one but the standard three
// closes; the flags as they were are returned, to be put back should the exec fail.
std::vector<DescriptorFlags> MarkInheritance(const std::vector<int>& kept)
{
    std::vector<DescriptorFlags> previous;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return previous;
    std::vector<int> descriptors;
    while (dirent* entry = readdir(directory)) {
        unsigned long long value = 0;
        if (ParseNumber(entry->d_name, std::strlen(entry->d_name), value) && value <= INT_MAX &&
            static_cast<int>(value) != dirfd(directory))
            descriptors.push_back(static_cast<int>(value));
    }
    closedir(directory);
    for (int descriptor : descriptors) {
        if (descriptor <= 2)
            continue;
        const int flags = fcntl(descriptor, F_GETFD);
        if (flags < 0)
            continue;
        const bool keep = std::find(kept.begin(), kept.end(), descriptor) != kept.end();
        const int wanted = keep ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC;
        if (wanted != flags && fcntl(descriptor, F_SETFD, wanted) == 0)
            previous.push_back({descriptor, flags});
    }
    return previous;
}

void RestoreInheritance(const std::vector<DescriptorFlags>& previous)
{
    for (const DescriptorFlags& entry : previous)
        fcntl(entry.descriptor, F_SETFD, entry.flags);
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

bool IsOurVariable(const char* entry)
{
    const size_t state = sizeof(StateVariable) - 1;
    const size_t sockets = sizeof(SocketsVariable) - 1;
    return (std::strncmp(entry, StateVariable, state) == 0 && entry[state] == '=') ||
           (std::strncmp(entry, SocketsVariable, sockets) == 0 && entry[sockets] == '=');
}

// Reads the child's answer until it ends or the deadline passes; false when the deadline passed.
bool ReadAnswerWithin(int descriptor, std::string& answer, long long deadline)
{
    char buffer[64];
    for (;;) {
        const long long left = deadline - aMonotonicMilliseconds();
        if (left <= 0)
            return false;
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false; // the deadline passed
        if (ready < 0)
            return true; // the pipe cannot be watched: take what came
        const ssize_t got = read(descriptor, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        if (answer.size() < 256)
            answer.append(buffer, static_cast<size_t>(got));
    }
}

int WaitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Asks the program file which state version it reads (tervan --state-version) before this image is
// replaced: a file that cannot start, an older Tervan without hand-over or one that reads another
// version would otherwise leave nobody serving.
bool ProgramReadsThisState(std::string& why)
{
    int answerPipe[2];
    if (pipe2(answerPipe, O_CLOEXEC) != 0) {
        why = SystemError("pipe2", errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, answerPipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = g_programPath;
    std::string option = "--state-version";
    char* arguments[] = {&program[0], &option[0], nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(answerPipe[1]);
    if (error != 0) {
        close(answerPipe[0]);
        why = SystemError("execve", error); // the program file could not be run: said as for the hand-over's own exec
        return false;
    }
    std::string answer;
    const bool answered = ReadAnswerWithin(answerPipe[0], answer, aMonotonicMilliseconds() + StateVersionWaitMilliseconds);
    close(answerPipe[0]);
    if (!answered)
        kill(child, SIGKILL);
    const int status = WaitForChild(child);
    const std::string expected = std::to_string(TervanStateVersion) + "\n";
    if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer == expected)
        return true;
    if (!answered)
        why = "it did not say which hand-over state it reads within " + std::to_string(StateVersionWaitMilliseconds / 1000) + " s";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why = "it does not read a hand-over state (tervan --state-version failed)";
    else
        why = "it reads hand-over state version " + answer.substr(0, answer.find('\n')) + ", this program writes version " +
              std::to_string(TervanStateVersion);
    return false;
}

} // namespace

void PrepareHandOverRequests()
{
    // At start-up, before any upgrade can replace the file: its path names the file that the
    // package manager puts in place, so a hand-over runs the upgraded program.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0)
        g_programPath.assign(path, static_cast<size_t>(length));
    struct sigaction action = {};
    action.sa_handler = OnHandOverSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' calls go on; the loop's wait is woken by the handler itself.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, nullptr);
    BlockRequests(false);
}

bool TakeHandOverRequest()
{
    return g_requested.exchange(false);
}

const std::string& HandOverProgramPath()
{
    return g_programPath;
}

TervanPreviousState FindPreviousState(std::string& bytes, std::vector<TervanStateHandle>& handles, std::string& why)
{
    const char* stateText = std::getenv(StateVariable);
    const char* socketsText = std::getenv(SocketsVariable);
    if (!stateText && !socketsText)
        return TervanPreviousState::None;
    const std::string state = stateText ? stateText : "";
    const std::string sockets = socketsText ? socketsText : "";
    unsetenv(StateVariable);
    unsetenv(SocketsVariable);

    handles.clear();
    const bool handlesRead = ParseHandles(sockets.c_str(), handles);
    unsigned long long descriptor = 0;
    if (!ParseNumber(state.data(), state.size(), descriptor) || descriptor <= 2 || descriptor > INT_MAX) {
        why = std::string(StateVariable) + " does not name a descriptor";
        return TervanPreviousState::Broken;
    }
    const bool read = ReadWhole(static_cast<int>(descriptor), bytes, why);
    close(static_cast<int>(descriptor));
    if (!read)
        return TervanPreviousState::Broken;
    if (!handlesRead) {
        why = std::string(SocketsVariable) + " is not a list of descriptors";
        return TervanPreviousState::Broken;
    }
    return TervanPreviousState::Found;
}

bool IsHandedSocket(TervanStateHandle handle)
{
    struct stat status {};
    return handle <= INT_MAX && fstat(static_cast<int>(handle), &status) == 0 && S_ISSOCK(status.st_mode);
}

void CloseHandedSocket(TervanStateHandle handle)
{
    if (handle > 2 && handle <= INT_MAX)
        close(static_cast<int>(handle));
}

std::string RunProgramWithState(const std::string& bytes, const std::vector<TervanStateHandle>& handles)
{
    std::string why;
    if (g_programPath.empty())
        return "the program file's path was not found at start-up";
    if (!ProgramReadsThisState(why))
        return why;
    std::vector<std::string> arguments;
    if (!ReadArguments(arguments, why))
        return why;
    const int state = OpenStateFile(why);
    if (state < 0)
        return why;
    if (!WriteWhole(state, bytes, why)) {
        close(state);
        return why;
    }

    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!IsOurVariable(*entry))
            environment.push_back(*entry);
    }
    environment.push_back(std::string(StateVariable) + "=" + std::to_string(state));
    std::string list;
    std::vector<int> kept{state};
    for (TervanStateHandle handle : handles) {
        list += (list.empty() ? "" : ",") + std::to_string(handle);
        kept.push_back(static_cast<int>(handle));
    }
    environment.push_back(std::string(SocketsVariable) + "=" + list);

    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> environmentPointers = Pointers(environment);
    const std::vector<DescriptorFlags> previous = MarkInheritance(kept);
    BlockRequests(true);
    execve(g_programPath.c_str(), argumentPointers.data(), environmentPointers.data());
    const int error = errno;
    BlockRequests(false);
    RestoreInheritance(previous);
    close(state);
    return SystemError("execve", error);
}
