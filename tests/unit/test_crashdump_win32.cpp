// Tests of the Windows crash handler: real crashes in child processes must leave a minidump.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "athread.h"
#include "tervancrashdump.h"

namespace {

namespace fs = std::filesystem;

// Death-test children run the test again from its start; they find the parent's directory here.
const char* const DirectoryVariable = "TERVAN_CRASHDUMP_TEST_DIR";

const DWORD AccessViolation = 0xC0000005;
const DWORD Breakpoint = 0x80000003;
const DWORD StackOverflow = 0xC00000FD;
const DWORD FatalAppExit = 0x40000015; // what an abort of the run-time becomes

// The crashing thread notes its id here, so the parent can find it in the dump.
const char* const ThreadFile = "thread.txt";

void NoteThisThread()
{
    std::ofstream(ThreadFile) << GetCurrentThreadId();
}

void WriteToBadAddress()
{
    NoteThisThread();
    volatile std::uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

class FaultingWorker : public aThread {
public:
    int Run(int) override
    {
        WriteToBadAddress();
        return 0;
    }
};

void CrashOnAWorkerThread()
{
    FaultingWorker worker;
    worker.Start(0);
    worker.Go();
    worker.Wait();
}

void StopAtABreakpoint()
{
    NoteThisThread();
    DebugBreak();
}

void ThrowOutOfMemory()
{
    throw std::bad_alloc();
}

// noexcept keeps the test framework from catching the exception: it goes to std::terminate.
void ThrowWhatNobodyCatches() noexcept
{
    NoteThisThread();
    ThrowOutOfMemory();
}

int Recurse(volatile int depth)
{
    if (depth < 0)
        return 0; // never: keeps the compiler from making the recursion endless
    volatile char frame[4096];
    frame[depth % sizeof(frame)] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

void OverflowTheStack()
{
    NoteThisThread();
    Recurse(0);
}

// The names that a dump written between the two times may carry, from the documented pattern.
std::set<std::string> PossibleNames(time_t from, time_t to)
{
    std::set<std::string> names;
    for (time_t t = from; t <= to; ++t) {
        struct tm local;
        localtime_s(&local, &t);
        char name[64];
        std::snprintf(name, sizeof(name), "crashdump\\dump_%u-%u-%u_%02u;%02u;%02u.dmp", local.tm_mday,
                      local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
        names.insert(name);
    }
    return names;
}

std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the tests look at in a minidump: its header and its exception stream.
struct DumpFacts {
    bool valid = false;
    ULONG64 type = 0;
    bool hasException = false;
    ULONG32 threadId = 0;
    ULONG32 exceptionCode = 0;
};

DumpFacts ReadDump(const std::string& bytes)
{
    DumpFacts facts;
    if (bytes.size() < sizeof(MINIDUMP_HEADER) || bytes.compare(0, 4, "MDMP") != 0)
        return facts;
    MINIDUMP_HEADER header;
    memcpy(&header, bytes.data(), sizeof(header));
    facts.valid = true;
    facts.type = header.Flags;
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        size_t at = header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY);
        if (at + sizeof(MINIDUMP_DIRECTORY) > bytes.size())
            break;
        MINIDUMP_DIRECTORY entry;
        memcpy(&entry, bytes.data() + at, sizeof(entry));
        if (entry.StreamType != ExceptionStream || entry.Location.Rva + sizeof(MINIDUMP_EXCEPTION_STREAM) > bytes.size())
            continue;
        MINIDUMP_EXCEPTION_STREAM exception;
        memcpy(&exception, bytes.data() + entry.Location.Rva, sizeof(exception));
        facts.hasException = true;
        facts.threadId = exception.ThreadId;
        facts.exceptionCode = exception.ExceptionRecord.ExceptionCode;
    }
    return facts;
}

bool EndedWith(DWORD code, int exitStatus)
{
    return static_cast<DWORD>(exitStatus) == code;
}

class CrashDumpWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* inherited = std::getenv(DirectoryVariable)) {
            m_dir = inherited; // a death-test child: work where the parent looks
            return;
        }
        m_dir = fs::temp_directory_path() / ("tervan_crashdump_" + std::to_string(GetCurrentProcessId()) + "_" +
                                             std::to_string(GetTickCount64()));
        fs::create_directories(m_dir);
        _putenv_s(DirectoryVariable, m_dir.string().c_str());
        m_owner = true;
    }

    void TearDown() override
    {
        if (!m_owner)
            return;
        _putenv_s(DirectoryVariable, "");
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::vector<fs::path> Dumps() const
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        if (fs::is_directory(m_dir / "crashdump"))
            for (const auto& entry : fs::directory_iterator(m_dir / "crashdump", ignored))
                found.push_back(entry.path());
        return found;
    }

    fs::path m_dir;
    bool m_owner = false;
};

struct CrashCase {
    const char* title;
    void (*crash)();
    DWORD exceptionCode;
};

TEST_F(CrashDumpWin32, CrashWritesAMinidumpOfTheCrashingThreadNamedByTheLocalTime)
{
    const CrashCase cases[] = {
        {"invalid memory access", WriteToBadAddress, AccessViolation},
        {"invalid memory access on a worker thread", CrashOnAWorkerThread, AccessViolation},
        {"breakpoint trap", StopAtABreakpoint, Breakpoint},
        {"exception that nothing catches", ThrowWhatNobodyCatches, FatalAppExit},
        {"stack overflow", OverflowTheStack, StackOverflow},
    };
    const fs::path& dir = m_dir;
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::error_code ignored;
        fs::remove_all(m_dir / "crashdump", ignored);
        fs::remove(m_dir / ThreadFile, ignored);

        time_t before = time(nullptr);
        EXPECT_EXIT(
            {
                fs::current_path(dir);
                InstallCrashDumpHandler();
                c.crash();
                std::exit(0);
            },
            [&c](int status) { return EndedWith(c.exceptionCode, status); }, "");
        time_t after = time(nullptr);

        // No ASSERT in this loop: a death-test child runs the loop from its start, checks included,
        // and must get on to its own case.
        std::vector<fs::path> dumps = Dumps();
        EXPECT_EQ(dumps.size(), 1u);
        if (dumps.size() != 1)
            continue;
        std::string name = "crashdump\\" + dumps[0].filename().string();
        EXPECT_EQ(PossibleNames(before, after).count(name), 1u) << name;

        DumpFacts dump = ReadDump(ReadWholeFile(dumps[0]));
        EXPECT_TRUE(dump.valid) << "no MDMP header";
        EXPECT_EQ(dump.type, 0x41u) << "data segments and indirectly referenced memory";
        EXPECT_TRUE(dump.hasException);
        EXPECT_EQ(dump.exceptionCode, c.exceptionCode);
        EXPECT_EQ(std::to_string(dump.threadId), ReadWholeFile(m_dir / ThreadFile)) << "the crashing thread";
    }
}

TEST_F(CrashDumpWin32, CrashWhereNoDumpCanBeWrittenStillEndsTheProcess)
{
    // A file in the directory's place: neither the directory nor the dump can be made.
    std::ofstream(m_dir / "crashdump") << "in the way";
    const fs::path& dir = m_dir;
    EXPECT_EXIT(
        {
            fs::current_path(dir);
            InstallCrashDumpHandler();
            WriteToBadAddress();
            std::exit(0);
        },
        [](int status) { return EndedWith(AccessViolation, status); }, "");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "crashdump"));
    EXPECT_EQ(ReadWholeFile(m_dir / "crashdump"), "in the way");
}

} // namespace
