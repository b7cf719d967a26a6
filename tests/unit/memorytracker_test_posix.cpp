// memorytracker_test_posix.cpp - memory tracker test helpers on POSIX: signals, rlimits, fork/exec.
#include "memorytracker_test_platform.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads wait statuses of trapped children, switches core files off by a zero size limit, and
// reruns the current executable by fork and exec, handing back the exit code that waitpid
// collects.
bool StoppedInDebugger(int exitStatus)
{
    return WIFSIGNALED(exitStatus) && WTERMSIG(exitStatus) == SIGTRAP;
}

void DisableCoreDumps()
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

int RunTestBinary(const std::string& directory, const std::vector<std::string>& arguments,
                  const char* variable, const char* value)
{
    char binary[4096];
    ssize_t length = readlink("/proc/self/exe", binary, sizeof(binary) - 1);
    if (length <= 0)
        return -1;
    // readlink does not terminate the string; the size passed above leaves room for this byte.
    binary[length] = '\0';

    std::vector<char*> argv;
    argv.push_back(binary);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Only the child changes directory and environment, so the parent keeps its own. _exit
        // leaves without flushing stdio buffers copied by fork, which would print the parent's
        // pending output twice.
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the child leaks on purpose
        execv(binary, argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
