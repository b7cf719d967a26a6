// test_memorytracker.cpp - checks the memory tracker: block layout, fault reports, texts and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "amemorytracker.h"
#include "memorytracker_test_platform.h"
#include "testplatform.h"

namespace fs = std::filesystem;

namespace {

// Allocates through the tracked operators, the macros or TrackedAlloc and compares unit records,
// statistics, raw guard bytes and written logs with expected values. The tracker writes its logs
// to the working directory, so the fixture makes a directory for each test, which the test or its
// child process then enters. The tracker's state is shared by the whole process: counters are
// compared with a snapshot taken first, and changed switches have to be put back. Faults that trap
// run in a child process, whose log the parent reads afterwards.
const uint32_t kPrefix = 0xBAADF00D;
// Four of these words follow the last requested byte directly, without padding, just as four
// prefix words stand before the first.
const uint32_t kSuffix = 0xDEADC0DE;
// Fills a new block unless it came from calloc. The leak report counts the words that still hold
// this value as unused.
const uint32_t kNewFill = 0xFEEDFACE;

// Binary mode keeps the "\r\n" that SplitCrLf looks for. A file that does not exist reads as an
// empty string, so a test that must tell the two apart asks fs::exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at "\r\n"; a final line end gives no empty last element.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Keeps a last line that has no line end: "a\r\nb" gives two elements, "a\r\n" one, and an
    // empty text none.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Copies the bytes because the word may be unaligned: the suffix of a block of 5 bytes starts at
// offset 5.
uint32_t WordAt(const unsigned char* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Writes a pointer the way the logs do, with at least eight upper-case digits and more where the
// address needs them.
std::string Address(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
    return text;
}

// Makes the directory the working directory for its lifetime.
class ScopedWorkingDirectory {
public:
    // The old directory is stored by the initializer, before the body changes it.
    explicit ScopedWorkingDirectory(const fs::path& directory) : previous_(fs::current_path())
    {
        fs::current_path(directory);
    }
    // Runs at the end of the test body and so before TearDown, which removes the directory; a
    // working directory that is in use cannot be removed on Windows.
    ~ScopedWorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Restores the tracker's switches after a test changed them.
class ScopedSwitches {
public:
    // Has to be constructed before the test changes a switch, since it puts back whatever it finds
    // here. The destructor also runs when a failed ASSERT leaves the test early.
    ScopedSwitches() : saved_(aMemoryGetSwitches()) {}
    ~ScopedSwitches() { aMemorySetSwitches(saved_); }

private:
    aMemorySwitches saved_;
};

// Each test gets an empty directory for memory.log and memleaks.log.
class MemoryTracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trapped child must share this process's state (the directory name).
        GTEST_FLAG_SET(death_test_style, "fast");
        // Where death tests start a new process (Windows), it runs SetUp again and finds the
        // parent's directory in the environment.
        if (const char* inherited = std::getenv(kDirectoryVariable)) {
            dir_ = inherited;
            return;
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        // The test's name and the clock's ticks together keep repeated runs out of each other's
        // logs.
        dir_ = fs::temp_directory_path() /
               ("tervan_memtracker_" + std::string(info->name()) + "_" + std::to_string(ticks));
        fs::create_directories(dir_);
        // Set only after the lookup above, so that a child finds the variable and this process
        // does not take its own directory for an inherited one.
        SetEnvironmentValue(kDirectoryVariable, dir_.string().c_str());
    }
    void TearDown() override
    {
        // The next test's SetUp must not find the variable, or it would adopt a directory that has
        // been removed.
        SetEnvironmentValue(kDirectoryVariable, nullptr);
        std::error_code ignored;
        // This overload reports through the error code instead of throwing, so a file that cannot
        // be removed does not fail the test.
        fs::remove_all(dir_, ignored);
    }

    static constexpr const char* kDirectoryVariable = "TERVAN_MEMTRACKER_TEST_DIR";

    // Reads by the full path, so it works whether or not the test entered the directory, and also
    // for a log that a child wrote.
    std::string MemoryLog() const { return ReadFile(dir_ / "memory.log"); }

    fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// Blocks

TEST_F(MemoryTracker, SizeZeroNewGivesDistinctBlocksOfOneByte)
{
    aAllocSite site{__FILE__, __LINE__};
    void* first = operator new(0, site);
    void* second = operator new[](0, site);
    EXPECT_NE(first, second);

    aMemoryUnitInfo info{};
    ASSERT_TRUE(aMemoryFindUnit(first, info));
    EXPECT_EQ(1u, info.reportedSize);
    // One reported byte plus 16 guard bytes on each side.
    EXPECT_EQ(33u, info.actualSize);
    EXPECT_EQ(unsigned(aAllocNew), info.allocationType);
    ASSERT_TRUE(aMemoryFindUnit(second, info));
    EXPECT_EQ(1u, info.reportedSize);
    EXPECT_EQ(unsigned(aAllocNewArray), info.allocationType);

    operator delete(first, site);
    operator delete[](second, site);
    EXPECT_FALSE(aMemoryFindUnit(first, info));
    EXPECT_FALSE(aMemoryFindUnit(second, info));
}

// Looks at the raw memory around the block. For 5 bytes the unit is 37 bytes long: 16 of prefix,
// the 5 requested and 16 of suffix, with the returned address 16 bytes into it.
TEST_F(MemoryTracker, NewBlockIsFilledAndGuarded)
{
    struct Case {
        unsigned type;
        uint32_t size;
    };
    const Case cases[] = {
        {aAllocMalloc, 5}, {aAllocMalloc, 1}, {aAllocNewArray, 8}, {aAllocNew, 7}, {aAllocCalloc, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " size " + std::to_string(c.size));
        auto* area = static_cast<unsigned char*>(TrackedAlloc("C:\\src\\game/unit.cpp", 321, "Make", c.type, c.size));
        ASSERT_NE(nullptr, area);

        aMemoryUnitInfo info{};
        ASSERT_TRUE(aMemoryFindUnit(area, info));
        EXPECT_EQ(c.size, info.reportedSize);
        EXPECT_EQ(c.size + 32, info.actualSize);
        EXPECT_EQ(area - 16, info.actualAddress);
        EXPECT_STREQ("game/unit.cpp", info.sourceFile); // cut at the last backslash first
        EXPECT_STREQ("Make", info.function);
        EXPECT_EQ(321u, info.line);

        // Whole words are compared first and the bytes left over one by one: a size of 7 gives one
        // word and bytes 4 to 6.
        uint32_t words = c.size / 4;
        for (uint32_t word = 0; word < words; ++word)
            EXPECT_EQ(c.type == aAllocCalloc ? 0u : kNewFill, WordAt(area + 4 * word)) << "word " << word;
        for (uint32_t byte = 4 * words; byte < c.size; ++byte) {
            // Picks the byte of the fill word that belongs at this offset, lowest byte first.
            // Bytes 4, 5 and 6 of a block of 7 are therefore 0xCE, 0xFA and 0xED.
            unsigned expected = c.type == aAllocCalloc ? 0u : (kNewFill >> (8 * (byte % 4))) & 0xFF;
            EXPECT_EQ(expected, area[byte]) << "byte " << byte;
        }
        for (int word = 0; word < 4; ++word) {
            EXPECT_EQ(kPrefix, WordAt(area - 16 + 4 * word)) << "prefix word " << word;
            EXPECT_EQ(kSuffix, WordAt(area + c.size + 4 * word)) << "suffix word " << word;
        }

        // The release has to match the kind of allocation, because a mismatch stops in the
        // debugger, as the fault cases below show. Blocks of malloc and calloc both go back
        // through free.
        unsigned release = c.type == aAllocNew ? aAllocDelete : c.type == aAllocNewArray ? aAllocDeleteArray : aAllocFree;
        TrackedFree(__FILE__, __LINE__, "", release, area);
        EXPECT_FALSE(aMemoryFindUnit(area, info));
    }
}

TEST_F(MemoryTracker, OwnerNamesAreCutToTheirFields)
{
    const std::string longName(50, 'x');
    struct Case {
        const char* file;
        const char* function;
        std::string expectedFile;
        std::string expectedFunction;
    };
    const Case cases[] = {
        {"/home/build/app/conn.cpp", "", "conn.cpp", ""},
        {"plain.cpp", "Frame", "plain.cpp", "Frame"},
        {nullptr, nullptr, "??", "??"},
        {longName.c_str(), longName.c_str(), std::string(39, 'x'), std::string(39, 'x')},
    };
    for (const Case& c : cases) {
        void* block = TrackedAlloc(c.file, 1, c.function, aAllocMalloc, 4);
        aMemoryUnitInfo info{};
        ASSERT_TRUE(aMemoryFindUnit(block, info));
        EXPECT_EQ(c.expectedFile, info.sourceFile);
        EXPECT_EQ(c.expectedFunction, info.function);
        TrackedFree(__FILE__, __LINE__, "", aAllocFree, block);
    }
}

TEST_F(MemoryTracker, StatisticsFollowAllocationsAndReleases)
{
    aMemoryStatistics before = aMemoryGetStatistics();
    void* small = TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, 10);
    void* large = TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, 20);
    aMemoryStatistics during = aMemoryGetStatistics();
    EXPECT_EQ(before.reportedBytesInUse + 30, during.reportedBytesInUse);
    // Each of the two units carries 32 guard bytes, so 30 requested bytes take 94.
    EXPECT_EQ(before.actualBytesInUse + 30 + 64, during.actualBytesInUse);
    EXPECT_EQ(before.unitsInUse + 2, during.unitsInUse);
    EXPECT_EQ(before.accumulatedReportedBytes + 30, during.accumulatedReportedBytes);
    EXPECT_EQ(before.accumulatedActualBytes + 94, during.accumulatedActualBytes);
    EXPECT_EQ(before.accumulatedUnitCount + 2, during.accumulatedUnitCount);
    // Only a lower bound, since an earlier test may have pushed the peaks higher than these two
    // blocks do.
    EXPECT_GE(during.peakReportedBytes, during.reportedBytesInUse);
    EXPECT_GE(during.peakActualBytes, during.actualBytesInUse);
    EXPECT_GE(during.peakUnitsInUse, during.unitsInUse);

    TrackedFree(__FILE__, __LINE__, "", aAllocFree, small);
    TrackedFree(__FILE__, __LINE__, "", aAllocFree, large);
    aMemoryStatistics after = aMemoryGetStatistics();
    EXPECT_EQ(before.reportedBytesInUse, after.reportedBytesInUse);
    EXPECT_EQ(before.actualBytesInUse, after.actualBytesInUse);
    EXPECT_EQ(before.unitsInUse, after.unitsInUse);
    // A release lowers the values in use but neither the accumulated totals nor the peaks.
    EXPECT_EQ(during.accumulatedUnitCount, after.accumulatedUnitCount);
    EXPECT_EQ(during.peakActualBytes, after.peakActualBytes);
}

// Releasing a block walks its hash chain. With a fixed number of chains a configuration of some
// hundred thousand nodes made chains hundreds of units long, and freeing it took minutes.
TEST_F(MemoryTracker, HashChainsStayShortHoweverManyBlocksAreLive)
{
    const unsigned kBlocks = 100000;
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (unsigned i = 0; i < kBlocks; ++i) // one size: the blocks lie at a fixed stride
        blocks.push_back(TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, 24));
    // Has to be read while all blocks are live; the chains to be measured are gone after the
    // releases.
    aMemoryHashTableInfo table = aMemoryGetHashTableInfo();
    aMemoryStatistics live = aMemoryGetStatistics();
    for (void* block : blocks)
        TrackedFree(__FILE__, __LINE__, "", aAllocFree, block);

    // With at least as many chains as units the average chain holds one unit at most. The next
    // check bounds the worst chain, which would still grow if the fixed stride sent many blocks to
    // the same one.
    EXPECT_GE(table.chainCount, live.unitsInUse) << "the table grows with the number of live blocks";
    EXPECT_LE(table.longestChain, 16u) << "a chain of " << table.chainCount << " holds too many units";
    EXPECT_EQ(aMemoryGetStatistics().unitsInUse, live.unitsInUse - kBlocks) << "every block was found again";
}

TEST_F(MemoryTracker, ObjectsAndArraysRoundTripThroughTheMacros)
{
    struct Base {
        virtual ~Base() = default;
        int base = 1;
    };
    struct Other {
        virtual ~Other() = default;
        int other = 2;
    };
    struct Derived : Base, Other {};
    aMemoryStatistics before = aMemoryGetStatistics();
    Derived* object = A_NEW Derived();
    // Points at the Other part, which lies behind Base in the object. A_DELETE has to get from
    // there to the start of the block, or the unit would not be found and the count at the end
    // would not return to its old value.
    Other* secondBase = object; // not at the block's start
    char* text = A_NEW_ARRAY(char, 64);
    std::strcpy(text, "filled to the brim");
    A_DELETE(secondBase);
    A_DELETE_ARRAY(text);
    EXPECT_EQ(before.unitsInUse, aMemoryGetStatistics().unitsInUse);
}

TEST_F(MemoryTracker, NullReleaseChangesNothing)
{
    // Makes the check for memory.log below look into this test's empty directory. A pointer that
    // was never allocated is reported there, and null must not be treated as one.
    ScopedWorkingDirectory inside(dir_);
    aMemoryStatistics before = aMemoryGetStatistics();
    TrackedFree(__FILE__, __LINE__, "", aAllocFree, nullptr);
    operator delete(nullptr, aAllocSite{__FILE__, __LINE__});
    EXPECT_EQ(before.unitsInUse, aMemoryGetStatistics().unitsInUse);
    EXPECT_FALSE(fs::exists("memory.log"));
}

TEST_F(MemoryTracker, RefusedRequestCallsNewHandlerThenThrows)
{
    ScopedWorkingDirectory inside(dir_);
    // Static because a new-handler is a plain function pointer, so the lambda cannot capture a
    // local variable. It is set to zero separately since it keeps its value when the test is
    // repeated in one process.
    static int handlerCalls;
    handlerCalls = 0;
    // The handler removes itself, which ends the retries: the first attempt fails, the handler
    // runs, the second attempt fails, and with no handler left the operator throws. A handler that
    // stayed installed would be called again and again.
    std::new_handler previous = std::set_new_handler([] {
        ++handlerCalls;
        std::set_new_handler(nullptr);
    });
    aMemoryStatistics before = aMemoryGetStatistics();
    // Too large for the 32-bit sizes of a record together with its guards.
    EXPECT_THROW(operator new(size_t(UINT32_MAX), aAllocSite{__FILE__, __LINE__}), std::bad_alloc);
    std::set_new_handler(previous);

    EXPECT_EQ(1, handlerCalls);
    EXPECT_EQ(before.unitsInUse, aMemoryGetStatistics().unitsInUse);
    // The smallest request that no longer fits: 4294967264 bytes plus 32 of guards make
    // 4294967296, one more than 32 bits can hold. The direct call returns null instead of
    // throwing.
    EXPECT_EQ(nullptr, TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, size_t(UINT32_MAX) - 31));
    std::vector<std::string> lines = SplitCrLf(MemoryLog());
    ASSERT_EQ(3u, lines.size()); // two attempts by the operator, one direct
    for (const std::string& line : lines)
        EXPECT_EQ("Request for allocation failed. Out of memory.", line);
}

TEST_F(MemoryTracker, ConcurrentThreadsKeepTheTablesConsistent)
{
    const int kRounds = 50000;
    // Must equal the number of threads started below; with fewer threads the count would not reach
    // zero and the workers would spin forever.
    std::atomic<int> waiting{4};
    aMemoryStatistics before = aMemoryGetStatistics();
    auto worker = [&waiting](unsigned seed) {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) // start together so that the threads overlap
            std::this_thread::yield();
        const int kLive = 32;
        // A ring of 32 blocks: the block made in round n is checked and released in round n + 32,
        // so the blocks of all four threads are live side by side.
        unsigned char* live[kLive] = {};
        unsigned sizes[kLive] = {};
        for (int round = 0; round < kRounds; ++round) {
            int slot = round % kLive;
            if (live[slot]) {
                // The pattern depends on the thread's seed, so a block that was also handed to
                // another thread, or written over by it, shows up here.
                for (unsigned byte = 0; byte < sizes[slot]; ++byte)
                    ASSERT_EQ(static_cast<unsigned char>(seed + byte), live[slot][byte]);
                A_DELETE_ARRAY(live[slot]);
            }
            // Gives sizes from 1 to 24, for example 8 for seed 1 in round 0, since 31 % 24 is 7.
            sizes[slot] = 1 + (seed * 31 + round * 7) % 24;
            live[slot] = A_NEW_ARRAY(unsigned char, sizes[slot]);
            for (unsigned byte = 0; byte < sizes[slot]; ++byte)
                live[slot][byte] = static_cast<unsigned char>(seed + byte);
        }
        // All 32 slots are filled by now, as there are far more rounds than slots.
        for (unsigned char* block : live)
            A_DELETE_ARRAY(block);
    };
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed)
        threads.emplace_back(worker, seed);
    for (std::thread& thread : threads)
        thread.join();
    aMemoryStatistics after = aMemoryGetStatistics();
    EXPECT_EQ(before.unitsInUse, after.unitsInUse);
    EXPECT_EQ(before.reportedBytesInUse, after.reportedBytesInUse);
    // Four threads with 50,000 allocations each: an update lost between threads would leave the
    // total short of 200,000.
    EXPECT_EQ(before.accumulatedUnitCount + 4 * kRounds, after.accumulatedUnitCount);
}

// ---------------------------------------------------------------------------------------------
// Faults that stop in the debugger; each runs in a child process that ends at the trap.

unsigned char* MallocBlock(uint32_t size)
{
    return static_cast<unsigned char*>(TrackedAlloc("D:\\work\\fault.cpp", 4321, "Damage", aAllocMalloc, size));
}

void FreeBlock(void* block)
{
    TrackedFree(__FILE__, __LINE__, "", aAllocFree, block);
}

// The fault is a plain function pointer, so the lambdas in the table cannot capture anything. The
// first expected line must be the first of the log; the others may stand anywhere in it.
struct FaultCase {
    const char* name;
    void (*fault)();
    std::vector<std::string> expectedLines; // empty: the trap writes nothing
};

// Describes the block from MallocBlock(5): 5 + 32 is 37, or 0x25. Addresses and the allocation
// number change from run to run and are left to DamagedUnitDescriptionNamesItsAddresses.
const std::vector<std::string> kDamagedUnitLines = {
    "  Size (reported)   : 0x00000005 (         5 bytes     )",
    "  Size (actual)     : 0x00000025 (        37 bytes     )",
    "  Owner             : fault.cpp(4321)::Damage",
    "  Allocation type   : malloc",
};

std::vector<std::string> DamageReport(const char* headline)
{
    std::vector<std::string> lines = {headline};
    lines.insert(lines.end(), kDamagedUnitLines.begin(), kDamagedUnitLines.end());
    return lines;
}

// Has to stay below kDamagedUnitLines: DamageReport reads that vector while this table is
// initialized, and objects at namespace scope are initialized in the order of their definition
// within a file.
const FaultCase kFaultCases[] = {
    {"overrun",
     [] {
         unsigned char* block = MallocBlock(5);
         // The first byte after the 5 requested ones, and so the first of the suffix.
         block[5] = 0;
         FreeBlock(block);
     },
     DamageReport("A memory allocation unit was corrupt because of an overrun:")},
    {"underrun",
     [] {
         unsigned char* block = MallocBlock(5);
         // The last byte of the prefix, directly before the block.
         block[-1] = 0;
         FreeBlock(block);
     },
     DamageReport("A memory allocation unit was corrupt because of an underrun:")},
    {"overrun found by validating everything at the next allocation",
     [] {
         unsigned char* block = MallocBlock(5);
         aMemorySwitches switches = aMemoryGetSwitches();
         // The switch is set in the child only and ends with it, so nothing has to restore it. The
         // damaged block itself is not released here; the allocation that follows has to find the
         // damage.
         switches.validateEverything = true;
         aMemorySetSwitches(switches);
         block[6] = 0;
         MallocBlock(1);
     },
     DamageReport("A memory allocation unit was corrupt because of an overrun:")},
    {"double release",
     [] {
         unsigned char* block = MallocBlock(8);
         FreeBlock(block);
         FreeBlock(block);
     },
     {"Request to deallocate RAM that was never allocated"}},
    {"release of a pointer never allocated",
     [] {
         int local = 0;
         FreeBlock(&local);
     },
     {"Request to deallocate RAM that was never allocated"}},
    {"delete of a new[] block",
     [] {
         // The array form is recorded as new[], whatever the macro is called, so A_DELETE releases
         // it as the wrong kind. This stops without a line in the log.
         char* text = A_NEW char[8];
         A_DELETE(text);
     },
     {}},
    {"release with type Unknown",
     [] { TrackedFree(__FILE__, __LINE__, "", aAllocUnknown, MallocBlock(4)); },
     {}},
    {"allocation with type Unknown", [] { TrackedAlloc(__FILE__, __LINE__, "", aAllocUnknown, 4); }, {}},
    {"break-on allocation number",
     [] {
         aMemoryUnitInfo info{};
         aMemoryFindUnit(MallocBlock(4), info);
         aMemorySwitches switches = aMemoryGetSwitches();
         // Numbers are handed out one after the other, so the next allocation gets this one.
         // Another tracked allocation in between would trap in its place.
         switches.breakOnAllocation = info.allocationNumber + 1;
         aMemorySetSwitches(switches);
         MallocBlock(4);
     },
     {}},
};

TEST_F(MemoryTracker, FaultsStopInTheDebuggerAndReportToMemoryLog)
{
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory; without this a case that writes nothing would be judged
        // by the lines of the one before.
        fs::remove(dir_ / "memory.log");
        const fs::path& dir = dir_;
        // The directory is changed inside the child, so the parent stays where it was. A fault
        // that goes unnoticed reaches exit(0), an ordinary end instead of a stop in the debugger.
        EXPECT_EXIT(
            {
                DisableCoreDumps();
                fs::current_path(dir);
                c.fault();
                std::exit(0);
            },
            StoppedInDebugger, "");

        std::vector<std::string> lines = SplitCrLf(MemoryLog());
        if (c.expectedLines.empty()) {
            // The message is put together only when the check fails, and then there is a first
            // line to show.
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        // Not ASSERT: where a death-test child runs the test from its start (Windows), these
        // checks run in it too, and it must get on to its own case.
        EXPECT_FALSE(lines.empty());
        // front() must not be called on an empty vector, so the case ends here after its failure
        // was noted.
        if (lines.empty())
            continue;
        EXPECT_EQ(c.expectedLines.front(), lines.front());
        for (const std::string& expected : c.expectedLines)
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected)) << expected;
    }
}

TEST_F(MemoryTracker, DamagedUnitDescriptionNamesItsAddresses)
{
    const fs::path& dir = dir_;
    // Allocated before the child starts: a copied child damages only its own copy, so this process
    // can release the block normally at the end.
    static unsigned char* block;
    block = MallocBlock(5);
    EXPECT_EXIT(
        {
            DisableCoreDumps();
            fs::current_path(dir);
            // The child notes the lines that must describe its block: where the child is a new
            // process (Windows) rather than a copy of this one, the block is a different one.
            aMemoryUnitInfo info{};
            aMemoryFindUnit(block, info);
            std::ofstream("expected.txt") << "  Address (reported): " << Address(block) << "\n"
                                          << "  Address (actual)  : " << Address(block - 16) << "\n"
                                          << "  Allocation number : " << info.allocationNumber << "\n";
            block[5] = 0;
            FreeBlock(block);
            std::exit(0);
        },
        StoppedInDebugger, "");
    std::vector<std::string> lines = SplitCrLf(MemoryLog());
    std::vector<std::string> expected;
    std::ifstream notes(dir_ / "expected.txt");
    for (std::string line; std::getline(notes, line);)
        expected.push_back(line);
    ASSERT_EQ(expected.size(), 3u);
    // The highest line used below is lines[7], the allocation number; the reported and actual
    // addresses follow the headline directly.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(expected[0], lines[1]);
    EXPECT_EQ(expected[1], lines[2]);
    EXPECT_EQ(expected[2], lines[7]);
    FreeBlock(block);
}

// ---------------------------------------------------------------------------------------------
// Texts and logs

TEST(MemoryTrackerTexts, NumberTextGroupsThousands)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {65536, "65,536"}, {1234567, "1,234,567"}, {UINT32_MAX, "4,294,967,295"},
    };
    for (const auto& c : cases) {
        char text[32];
        EXPECT_STREQ(c.second, aMemoryNumberText(c.first, text, sizeof(text))) << c.first;
    }
}

TEST(MemoryTrackerTexts, SizeTextChoosesBytesKOrM)
{
    // The limits are inclusive: 1024 is still given in bytes and 1048576 still in K. The largest
    // value is wider than its ten places and pushes the text to the right, and its 4095.99... M
    // round to 4096.00.
    const std::pair<uint32_t, const char*> cases[] = {
        {5, "         5 bytes     "},
        {1024, "     1,024 bytes     "},
        {1025, "     1,025 (   1.00K)"},
        {1048576, " 1,048,576 (1024.00K)"},
        {1048577, " 1,048,577 (   1.00M)"},
        {UINT32_MAX, "4,294,967,295 (4096.00M)"},
    };
    for (const auto& c : cases) {
        char text[64];
        EXPECT_STREQ(c.second, aMemorySizeText(c.first, text, sizeof(text))) << c.first;
    }
    // Eight bytes leave room for seven characters and the terminator: five blanks, "1" and the
    // comma.
    char small[8];
    EXPECT_STREQ("     1,", aMemorySizeText(1024, small, sizeof(small))); // cut, still terminated
}

TEST_F(MemoryTracker, LogEveryOperationWritesAllocationAndReleaseLines)
{
    ScopedWorkingDirectory inside(dir_);
    ScopedSwitches restore;
    aMemorySwitches switches = aMemoryGetSwitches();
    switches.logEveryOperation = true;
    aMemorySetSwitches(switches);
    void* block = TrackedAlloc("C:\\src\\op.cpp", 12, "Op", aAllocMalloc, 5);
    // Number and chain are read while the block is live, as the record can no longer be found
    // after the release.
    aMemoryUnitInfo info{};
    ASSERT_TRUE(aMemoryFindUnit(block, info));
    TrackedFree("free.cpp", 34, nullptr, aAllocFree, block);
    // Switched off before the checks, so that the file holds the lines of this one allocation and
    // release only.
    switches.logEveryOperation = false;
    aMemorySetSwitches(switches);

    char first[256];
    std::snprintf(first, sizeof(first), "%05u %-40s %8s            : %s", unsigned(info.allocationNumber),
                  "op.cpp(00012)::Op", "malloc", "         5 bytes     ");
    std::string second =
        std::string(65, ' ') + "OK: " + Address(block) + " (hash: " + std::to_string(info.chain) + ")";
    char third[256];
    std::snprintf(third, sizeof(third), "      %-40s %8s(%s)", "free.cpp(00034)::??", "free", Address(block).c_str());

    std::vector<std::string> lines = SplitCrLf(ReadFile("memory.log"));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(first, lines[0]);
    EXPECT_EQ(second, lines[1]);
    EXPECT_EQ(third, lines[2]);
}

// ---------------------------------------------------------------------------------------------
// Leak report

std::string ExpectedLeakLine(const void* block, const char* method, const char* owner, uint32_t unused)
{
    aMemoryUnitInfo info{};
    if (!aMemoryFindUnit(block, info))
        return "(no unit)";
    char line[512];
    std::snprintf(line, sizeof(line), "%06u %s 0x%08X %s 0x%08X 0x%08X %-8s    %c       %c    %s",
                  unsigned(info.allocationNumber), Address(block).c_str(), unsigned(info.reportedSize),
                  Address(info.actualAddress).c_str(), unsigned(info.actualSize), unsigned(unused), method, 'N', 'N',
                  owner);
    return line;
}

bool SameDate(const std::string& headline, std::time_t moment)
{
    // Copies the result at once, since localtime hands out a buffer that later calls reuse. Months
    // count from 0 and years from 1900, hence the additions below.
    std::tm local = *std::localtime(&moment);
    char date[48];
    std::snprintf(date, sizeof(date), "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return headline.find(date) != std::string::npos;
}

TEST_F(MemoryTracker, LeakReportListsEveryLiveUnit)
{
    ScopedWorkingDirectory inside(dir_);
    void* untouched = TrackedAlloc("C:\\game\\leaky.cpp", 77, "Leak", aAllocMalloc, 10);
    auto* written = A_NEW_ARRAY(uint32_t, 3);
    // Overwrites the middle of three words, so the first and the last still hold the fill: 8
    // unused bytes. The untouched block of 10 bytes also shows 8, because only its two whole words
    // count.
    written[1] = 0;
    std::string untouchedLine = ExpectedLeakLine(untouched, "malloc", "leaky.cpp(00077)::Leak", 8);
    aMemoryUnitInfo info{};
    ASSERT_TRUE(aMemoryFindUnit(written, info));
    // Adding 100000 and dropping the first digit pads the line number to five places: 77 would
    // become 100077 and then "00077". Nothing follows the colons, as the macro gives no function
    // name.
    std::string writtenOwner = std::string("test_memorytracker.cpp(") + std::to_string(100000 + info.line).substr(1) + ")::";
    std::string writtenLine = ExpectedLeakLine(written, "new[]", writtenOwner.c_str(), 8);

    // The time is taken on both sides of the report, so the date check also holds when midnight
    // falls in between.
    std::time_t before = std::time(nullptr);
    // Counts the units that other code left live as well, since the report has a line for each of
    // them. It has to be read after both allocations and before the releases.
    uint32_t units = aMemoryGetStatistics().unitsInUse;
    ASSERT_TRUE(aMemoryWriteLeakReport());
    std::time_t after = std::time(nullptr);
    TrackedFree(__FILE__, __LINE__, "", aAllocFree, untouched);
    A_DELETE_ARRAY(written);

    std::vector<std::string> lines = SplitCrLf(ReadFile("memleaks.log"));
    const std::string dashes = " " + std::string(130, '-') + " ";
    // Nine lines of heading and then one for each unit.
    ASSERT_EQ(9u + units, lines.size());
    EXPECT_EQ(dashes, lines[0]);
    const std::string& headline = lines[1];
    EXPECT_EQ(132u, headline.size());
    // The frame is 1 + 42 + 25 = 68 characters before the time stamp and 44 + 1 behind it, which
    // leaves 19 for the stamp in a line of 132.
    EXPECT_EQ("|" + std::string(42, ' ') + "Memory leak report for:  ", headline.substr(0, 68));
    EXPECT_EQ(std::string(44, ' ') + "|", headline.substr(87));
    EXPECT_TRUE(SameDate(headline, before) || SameDate(headline, after)) << headline;
    EXPECT_EQ(dashes, lines[2]);
    EXPECT_EQ("", lines[3]);
    EXPECT_EQ(std::to_string(units) + " memory leaks found:", lines[4]);
    EXPECT_EQ("", lines[5]);
    EXPECT_EQ("Alloc.   Addr       Size       Addr       Size                        BreakOn BreakOn              ",
              lines[6]);
    EXPECT_EQ("Number Reported   Reported    Actual     Actual     Unused    Method  Dealloc Realloc Allocated by ",
              lines[7]);
    EXPECT_EQ("------ ---------- ---------- ---------- ---------- ---------- -------- ------- ------- "
              "--------------------------------------------------- ",
              lines[8]);
    // The position is left open, as the order of the units in the report is not part of the check.
    EXPECT_NE(lines.end(), std::find(lines.begin() + 9, lines.end(), untouchedLine)) << untouchedLine;
    EXPECT_NE(lines.end(), std::find(lines.begin() + 9, lines.end(), writtenLine)) << writtenLine;
}

TEST_F(MemoryTracker, EndOfProcessSwitchRewritesReportAfterEachRelease)
{
    ScopedWorkingDirectory inside(dir_);
    ScopedSwitches restore;
    void* block = TrackedAlloc("released.cpp", 5, "Gone", aAllocMalloc, 8);
    aMemorySwitches switches = aMemoryGetSwitches();
    switches.endOfProcess = true;
    aMemorySetSwitches(switches);
    // Shows that the allocation and the switch alone write nothing, so the report found below
    // comes from the release.
    ASSERT_FALSE(fs::exists("memleaks.log"));
    TrackedFree(__FILE__, __LINE__, "", aAllocFree, block);
    switches.endOfProcess = false;
    aMemorySetSwitches(switches);

    std::string report = ReadFile("memleaks.log");
    EXPECT_NE(std::string::npos, report.find("Memory leak report for:")) << report;
    // The released block must be missing, which means the report is written after its unit was
    // taken out of the table.
    EXPECT_EQ(std::string::npos, report.find("released.cpp")) << report;
}

// Leaks one block and ends; run only as a child process by the test below.
TEST(MemoryTrackerHelper, DISABLED_LeakOneBlock)
{
    // Never released: the parent test looks for this file name, line and function in the report of
    // the child.
    ASSERT_NE(nullptr, TrackedAlloc("C:\\tervan\\leak_marker.cpp", 4242, "LeakAtExit", aAllocMalloc, 24));
}

TEST_F(MemoryTracker, ReportAtExitFollowsEnvironmentAndOldMemoryLogIsDeleted)
{
    const std::vector<std::string> arguments = {"--gtest_filter=MemoryTrackerHelper.DISABLED_LeakOneBlock",
                                                "--gtest_also_run_disabled_tests"};
    // Left for the child to remove at its start. The child only leaks a block and writes no
    // memory.log of its own, so the file must be gone afterwards.
    std::ofstream(dir_ / "memory.log") << "left from an earlier run";

    // The leak alone must neither change the exit code nor produce a report; the second run
    // differs only in the variable's value.
    ASSERT_EQ(0, RunTestBinary(dir_.string(), arguments, "TERVAN_MEMLEAKS", nullptr));
    EXPECT_FALSE(fs::exists(dir_ / "memory.log"));
    EXPECT_FALSE(fs::exists(dir_ / "memleaks.log"));

    ASSERT_EQ(0, RunTestBinary(dir_.string(), arguments, "TERVAN_MEMLEAKS", "1"));
    std::string report = ReadFile(dir_ / "memleaks.log");
    EXPECT_NE(std::string::npos, report.find("memory leak")) << report;
    // The two N are the columns for the breaks, and the line end right after the function shows
    // that the owner closes the line.
    EXPECT_NE(std::string::npos, report.find(" N       N    leak_marker.cpp(04242)::LeakAtExit\r\n")) << report;
}

} // namespace
