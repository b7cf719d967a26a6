// tervanreload.h - reload now: the running Tervan's answer file, and `tervan --reload`, which asks a
// running Tervan to look at Tervan.cfg at once and waits for that answer.
//
// The running Tervan keeps Tervan.reload in its working directory from the moment it takes reload
// requests until its orderly end. Each answer replaces the file in one step (a temporary name, then a
// rename), so a reader sees a whole answer or the one before. The file names the process and numbers
// its answers: an answer counts for a request only when it comes from the asked process and is newer
// than the one read before asking.
#pragma once

#include <string>

extern const char* const ReloadAnswerFileName;

struct TervanReloadAnswer {
    enum Outcome { Started, Applied, Unchanged, Refused };

    long long pid = 0;
    unsigned long long number = 0; // 0 at start; one more for each reload done
    Outcome outcome = Started;
    std::string reason; // why the file was refused
};

// The file's text ("pid 123\nanswer 4\noutcome refused\nreason ...\n"), and back; false for a text
// that is not a whole answer.
std::string FormatReloadAnswer(const TervanReloadAnswer& answer);
bool ParseReloadAnswer(const std::string& text, TervanReloadAnswer& answer);

// The running side, on the main thread.
class TervanReloadAnswers {
public:
    // Writes answer 0: from now on this process answers reload requests.
    void Start();
    // Writes the next answer; false (nothing written) when the file cannot be written.
    bool Answer(TervanReloadAnswer::Outcome outcome, const std::string& reason);
    // Removes the file at the orderly end (if it is still this process's).
    void Stop();

private:
    bool Write(const TervanReloadAnswer& answer);

    unsigned long long m_number = 0;
    bool m_started = false;
};

// `tervan --reload --pid PID`, in the working directory: asks, waits at most
// ReloadAnswerWaitMilliseconds, prints the outcome. Returns 0 when the settings were applied or the
// file was unchanged, 1 when it was refused or no answer came, 2 when the request makes no sense here.
int RunReloadCommand(long long pid);
const long long ReloadAnswerWaitMilliseconds = 10000;

// The usage lines of --reload, each ending in a line feed; empty where it does not exist.
const char* ReloadUsageSynopsis();
const char* ReloadUsageOptions();

// ---- platform ----

long long CurrentProcessId();

// Why this platform takes no reload requests from the command line; null where it does.
const char* ReloadRequestUnavailableReason();
// Asks the process to reload now (SIGUSR1 on POSIX); false, with the problem in words, when it cannot.
bool SendReloadRequest(long long pid, std::string& problem);

// Puts `from` in the place of `to` in one step, replacing what is there.
bool ReplaceWithFile(const char* from, const char* to);
