// tervanconsoleoutput_posix.cpp - console output on POSIX: unbuffered writes to descriptor 1, no SIGPIPE.
#include "tervanconsoleoutput.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

void PrepareConsoleOutput()
{
    // A write to a pipe without a reader fails with EPIPE instead of ending the whole process.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool WriteToConsole(const char* bytes, unsigned length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<unsigned>(written);
    }
    return true;
}
