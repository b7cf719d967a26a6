// Tests of the POSIX crash handler: real crashes in child processes must leave a useful report.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "aplatform.h"
#include "coretestsupport.h"
#include "tervancrashdump.h"

namespace {

// A store to an address that is never mapped; 16 rather than 0 keeps the null-pointer sanitizer out.
void WriteToBadAddress()
{
    // Being volatile, the address is unknown to the compiler, so the store is really made. The
    // value 16 is the 0x10 that the report must name as the faulting address.
    volatile std::uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

int Recurse(volatile int depth)
{
    if (depth < 0)
        return 0; // never: keeps the compiler from calling the recursion endless
    volatile char frame[4096];
    // The remainder keeps the index inside the array at any depth, and the volatile write forces
    // the frame to exist on the stack.
    frame[depth % sizeof(frame)] = static_cast<char>(depth);
    // Reading the frame after the call keeps this from becoming a tail call, which would reuse one
    // frame and never run out of stack.
    return Recurse(depth + 1) + frame[0];
}

void OverflowTheStack()
{
    Recurse(0);
}

void CrashOnAWorkerThread()
{
    std::thread worker(WriteToBadAddress);
    // The join does not return in the crash test, because the fault on the worker ends the whole
    // process.
    worker.join();
}

// The child must die by signalNumber itself, so a handler that wrote the report and then exited
// normally would fail. The order of the mustContain pieces in the report does not matter.
struct CrashCase {
    const char* title;
    void (*crash)();
    int signalNumber;
    std::vector<std::string> mustContain;
};

// The file names that a crash between the two times may carry.
std::set<std::string> PossibleNames(time_t from, time_t to)
{
    std::set<std::string> names;
    // Both ends count: a crash between 09:05:07 and 09:05:08 may carry either second.
    for (time_t t = from; t <= to; ++t) {
        struct tm local;
        aLocalTime(static_cast<long long>(t), local);
        char name[64];
        FormatCrashDumpName(name, sizeof(name), aPathSeparator(), local.tm_mday, local.tm_mon + 1,
                            local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
        names.insert(name);
    }
    return names;
}

TEST(CrashDump, CrashLeavesAReportNamedByTheLocalTime)
{
    // The fast style forks the child at the EXPECT_EXIT, so it keeps the current case and working
    // directory instead of running the test again from its start.
    GTEST_FLAG_SET(death_test_style, "fast");
    const CrashCase cases[] = {
        {"invalid memory access", WriteToBadAddress, SIGSEGV,
         {"Signal: 11 SIGSEGV", "Faulting address: 0x10\n", "(main thread)"}},
        {"stack overflow", OverflowTheStack, SIGSEGV, {"Signal: 11 SIGSEGV", "(main thread)"}},
        {"abort", std::abort, SIGABRT, {"SIGABRT", "Sent by process: "}},
        {"sent by a process", [] { kill(getpid(), SIGBUS); }, SIGBUS, {"Signal: 7 SIGBUS", "Sent by process: "}},
        {"crash on a worker thread", CrashOnAWorkerThread, SIGSEGV, {"Faulting address: 0x10\n", "(worker thread)"}},
    };

    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh directory for each case lets the test demand exactly one dump below.
        coretest::ScratchDirectory directory;
        time_t before = time(nullptr);
        EXPECT_EXIT(
            {
                InstallCrashDumpHandler();
                c.crash();
            },
            testing::KilledBySignal(c.signalNumber), "");
        time_t after = time(nullptr);

        std::vector<std::filesystem::path> dumps;
        if (std::filesystem::is_directory("crashdump"))
            for (const auto& entry : std::filesystem::directory_iterator("crashdump"))
                dumps.push_back(entry.path());
        // ASSERT rather than EXPECT, since dumps[0] is read next.
        ASSERT_EQ(dumps.size(), 1u);
        std::string name = "crashdump" + std::string(1, aPathSeparator()) + dumps[0].filename().string();
        std::set<std::string> possible = PossibleNames(before, after);
        EXPECT_TRUE(possible.count(name)) << name << " does not carry the local time of the crash, e.g. "
                                          << *possible.begin();

        std::string report = coretest::ReadWholeFile(dumps[0].string());
        for (const std::string& piece : c.mustContain)
            EXPECT_NE(report.find(piece), std::string::npos) << "missing \"" << piece << "\" in\n" << report;
        // A symbolised backtrace that reaches into this program, and the memory map with its code.
        std::string::size_type trace = report.find("\nBacktrace");
        std::string::size_type map = report.find("\nMemory map:\n");
        ASSERT_NE(trace, std::string::npos) << report;
        ASSERT_NE(map, std::string::npos) << report;
        // The backtrace has to precede the memory map, because the substr calls below split the
        // report at these two positions.
        ASSERT_LT(trace, map);
        // Matches a frame line such as "tervan_tests(name+0x1f)[0x55d0]". The text before the
        // program's name may be a path.
        const std::regex programFrame(R"(\n[^\n]*tervan_tests\([^)]*\)\[0x[0-9a-f]+\]\n)");
        // Looks for the executable mapping (r-xp) of the test program, which is needed to relate
        // the backtrace addresses to its code.
        const std::regex programCode(R"(\n[0-9a-f]+-[0-9a-f]+ r-xp [^\n]*tervan_tests)");
        EXPECT_TRUE(std::regex_search(report.substr(trace, map - trace), programFrame)) << report;
        EXPECT_TRUE(std::regex_search(report.substr(map), programCode)) << report;
    }
}

} // namespace
