// tervancrashdump_posix.cpp - crash reports on POSIX: signal, address, thread, backtrace and memory map.
//
// There is no minidump writer here, so the handler writes a text report that a developer can act on.
// It runs in a signal handler, possibly on a broken heap or an exhausted stack, so it uses only
// async-signal-safe calls (open, write, read, close, mkdir, time, raise, sigaction) and formats
// numbers by hand. The file name needs the local time; localtime_r is not safe in a handler, so the
// install step records the UTC offsets of the next two years (TervanCrashClock) and the handler
// only looks the offset up.
#include "tervancrashdump.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "aplatform.h"
#include "tervanconsolewriter.h"
#include "tervanlogfilewriter.h"
#include "tervanversion.h"

namespace {

const int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// The offsets are recorded this far ahead; beyond it the last offset stays in force.
const long long OffsetRecordSpan = 2LL * 366 * 24 * 3600;

TervanCrashClock g_clock;
char g_pathSeparator = '/';
std::atomic<bool> g_crashing(false);

// The handler runs here, so that a stack overflow on the main thread is still reported.
const size_t AlternateStackSize = 64 * 1024;
alignas(16) char g_alternateStack[AlternateStackSize];

// ---- install-time helpers (not in the handler) ----

long LocalOffsetAt(long long utc)
{
    time_t seconds = static_cast<time_t>(utc);
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return 0;
    return local.tm_gmtoff;
}

void InstallAlternateStack()
{
    stack_t stack = {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = AlternateStackSize;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

// ---- handler-safe helpers ----

// Unbuffered writes of text and hand-formatted numbers to one descriptor.
class ReportWriter {
public:
    explicit ReportWriter(int fd)
        : m_fd(fd)
    {
    }

    void Text(const char* text)
    {
        size_t length = 0;
        while (text[length])
            ++length;
        Bytes(text, length);
    }

    void Bytes(const char* bytes, size_t length)
    {
        while (length > 0) {
            ssize_t written = write(m_fd, bytes, length);
            if (written <= 0)
                return;
            bytes += written;
            length -= static_cast<size_t>(written);
        }
    }

    void Decimal(unsigned long long value, unsigned minimumDigits = 1)
    {
        char digits[24];
        unsigned count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (unsigned padding = count; padding < minimumDigits; ++padding)
            Text("0");
        while (count > 0)
            Bytes(&digits[--count], 1);
    }

    void SignedDecimal(long long value)
    {
        if (value < 0) {
            Text("-");
            Decimal(0ULL - static_cast<unsigned long long>(value));
        } else {
            Decimal(static_cast<unsigned long long>(value));
        }
    }

    void Hex(uintptr_t value)
    {
        char digits[2 * sizeof(uintptr_t)];
        unsigned count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        Text("0x");
        while (count > 0)
            Bytes(&digits[--count], 1);
    }

    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

const char* SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGTRAP: return "SIGTRAP (trap)";
    default: return "unexpected signal";
    }
}

void WriteHeader(ReportWriter& report, int signalNumber, const siginfo_t* info, const TervanCrashClock::Fields& local,
                 long offset)
{
    report.Text("Tervan v");
    report.Text(g_version[0] ? g_version : "?");
    report.Text(" crash report\n");

    report.Text("Signal: ");
    report.Decimal(static_cast<unsigned>(signalNumber));
    report.Text(" ");
    report.Text(SignalName(signalNumber));
    report.Text(", code ");
    report.SignedDecimal(info ? info->si_code : 0);
    report.Text("\n");

    // A positive code means the kernel raised the signal for a fault at si_addr; otherwise a
    // process sent it (abort, kill) and the address field means nothing.
    if (info && info->si_code > 0) {
        report.Text("Faulting address: ");
        report.Hex(reinterpret_cast<uintptr_t>(info->si_addr));
        report.Text("\n");
    } else if (info) {
        report.Text("Sent by process: ");
        report.SignedDecimal(info->si_pid);
        report.Text("\n");
    }

    long long thread = static_cast<long long>(syscall(SYS_gettid));
    long long process = static_cast<long long>(getpid());
    report.Text("Process id: ");
    report.SignedDecimal(process);
    report.Text("\nCrashing thread id: ");
    report.SignedDecimal(thread);
    report.Text(thread == process ? " (main thread)\n" : " (worker thread)\n");

    report.Text("Local time: ");
    report.Decimal(local.year, 4);
    report.Text("-");
    report.Decimal(local.month, 2);
    report.Text("-");
    report.Decimal(local.day, 2);
    report.Text(" ");
    report.Decimal(local.hour, 2);
    report.Text(":");
    report.Decimal(local.minute, 2);
    report.Text(":");
    report.Decimal(local.second, 2);
    report.Text(" (UTC");
    report.Text(offset < 0 ? "-" : "+");
    unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
    report.Decimal(magnitude / 3600, 2);
    report.Text(":");
    report.Decimal(magnitude / 60 % 60, 2);
    report.Text(")\n");
}

void WriteBacktrace(ReportWriter& report)
{
    void* frames[64];
    int count = backtrace(frames, 64);
    report.Text("\nBacktrace (innermost first; the first frames are the crash handler):\n");
    backtrace_symbols_fd(frames, count, report.Descriptor());
}

void WriteMemoryMap(ReportWriter& report)
{
    report.Text("\nMemory map:\n");
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        report.Text("(not available)\n");
        return;
    }
    char chunk[4096];
    for (;;) {
        ssize_t got = read(maps, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        report.Bytes(chunk, static_cast<size_t>(got));
    }
    close(maps);
}

void RestoreDefaultActions()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : CrashSignals)
        sigaction(signalNumber, &action, nullptr);
}

void WriteCrashReport(int signalNumber, siginfo_t* info)
{
    mkdir(CrashDumpDirectory, 0777); // an existing directory or a failure is ignored

    long long now = static_cast<long long>(time(nullptr));
    long offset = g_clock.OffsetAt(now);
    TervanCrashClock::Fields local = TervanCrashClock::BreakDown(now + offset);
    char name[128];
    FormatCrashDumpName(name, sizeof(name), g_pathSeparator, local.day, local.month, local.year, local.hour,
                        local.minute, local.second);

    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return; // nowhere to write: the process still ends with its signal
    ReportWriter report(fd);
    WriteHeader(report, signalNumber, info, local, offset);
    WriteBacktrace(report);
    WriteMemoryMap(report);
    close(fd);
}

void OnCrashSignal(int signalNumber, siginfo_t* info, void*)
{
    if (g_crashing.exchange(true)) {
        // Another thread is already writing the report; it ends the process when it is done.
        for (;;)
            pause();
    }
    RestoreDefaultActions();
    WriteQueuedConsoleLinesNow(); // the lines logged before the crash still reach the console
    WriteQueuedLogFileLinesNow(); // and Tervan.log
    WriteCrashReport(signalNumber, info);
    // The signal is blocked while this handler runs, so it is delivered with its default action
    // (ending the process with the signal's usual status) as soon as the handler returns. A fault
    // that returns here would also simply happen again, now without a handler.
    raise(signalNumber);
}

} // namespace

void InstallCrashDumpHandler()
{
    // backtrace() loads its unwinder on first use; doing that now keeps it out of the crash.
    void* warmUp[4];
    backtrace(warmUp, 4);

    g_pathSeparator = aPathSeparator();
    g_clock.Record(static_cast<long long>(time(nullptr)), OffsetRecordSpan, LocalOffsetAt);
    InstallAlternateStack();

    struct sigaction action = {};
    action.sa_sigaction = OnCrashSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signalNumber : CrashSignals)
        sigaction(signalNumber, &action, nullptr);
}
