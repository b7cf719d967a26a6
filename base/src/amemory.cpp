// amemory.cpp - the memory tracker: guarded, recorded, pattern-filled blocks over the system heap.
#include "amemory.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "amemory_platform.h"
#include "aplatform.h"
#include "amemorytracker.h"

namespace {

// Surrounds heap blocks with guard words and keeps a record of each with its sizes, owner and
// number. TrackedAlloc and the operator new forms lead to Allocate, which takes a record from a
// reservoir, gets memory from the system heap and links the record into a hash table keyed by the
// address handed out. TrackedFree and the operator delete forms lead to Release, which finds the
// record, checks the guards and takes those steps back. The entry points hold the tracker lock,
// and the helpers beneath them rely on it. Records and tables come straight from the system heap,
// so the tracker does not track itself.
const uint32_t kPrefixPattern = 0xBAADF00D;
const uint32_t kSuffixPattern = 0xDEADC0DE;
const uint32_t kNewPattern = 0xFEEDFACE;
const uint32_t kReleasedPattern = 0xDEADBEEF;
const unsigned kGuardWords = 4;
// 16 bytes on either side: a request for 100 bytes takes 132, and the caller's address lies 16
// bytes into the block. Shifting by 16 keeps the alignment that malloc provides, up to 16 bytes.
const uint32_t kGuardBytes = kGuardWords * sizeof(uint32_t);
// The hash table starts with 4096 chains and doubles whenever it holds more units than chains, so
// chains stay a few units long however many blocks are live.
const unsigned kInitialHashBits = 12;
const unsigned kInitialHashSize = 1u << kInitialHashBits;
// At this size the table stops doubling and further units make the chains longer.
const unsigned kLargestHashBits = 28;
const unsigned kReservoirBlockUnits = 256;
const unsigned kDashCount = 130;
const size_t kLogLineSize = 2048;
const size_t kOwnerTextSize = 90;
// Larger requests cannot be recorded in 32-bit sizes together with their guards.
const size_t kLargestRequest = UINT32_MAX - 2 * kGuardBytes;
const char kMemoryLogName[] = "memory.log";
const char kLeakReportName[] = "memleaks.log";
const char kNoOwner[] = "??";
const char kReportAtExitVariable[] = "TERVAN_MEMLEAKS";

// TypeName uses the allocation type as the index, so the order must follow the aAlloc constants,
// with aAllocFree as the last entry.
const char* const kTypeNames[] = {"Unknown", "new", "new[]", "malloc", "calloc", "realloc", "delete", "delete[]", "free"};

// One record per live tracked block.
struct AllocationUnit {
    // Size of the heap block including both guards: reportedSize + 32.
    uint32_t actualSize;
    uint32_t reportedSize;
    void* actualAddress;
    void* reportedAddress;
    // Names are copied, cut to 39 characters, so the record does not depend on how long the
    // caller's strings live.
    char sourceFile[40];
    char function[40];
    uint32_t line;
    uint32_t allocationType;
    bool breakOnRelease;
    bool breakOnReallocation;
    uint32_t allocationNumber;
    // Next unit in the hash chain, or the next free record while this one lies in the reservoir.
    AllocationUnit* next;
    // Null for the first unit of a chain. CompactReservoir borrows it for a temporary list.
    AllocationUnit* previous;
};

// Holds the pointers without copying the text, so the strings must outlive their use as current
// owner.
struct Owner {
    const char* file;
    unsigned line;
    const char* function;
};

// All state is constant-initialised, so the tracker works before any constructor has run.
AllocationUnit* s_initialHashTable[kInitialHashSize];
// Points at the static table until the first growth. Code that frees a table must compare with
// s_initialHashTable first, because that one did not come from the heap.
AllocationUnit** s_hashTable = s_initialHashTable;
unsigned s_hashBits = kInitialHashBits;
// Head of the list of free records, linked through next.
AllocationUnit* s_reservoir;
// Start addresses of the record blocks. The free list cannot tell where a block begins, so they
// are kept here for freeing.
AllocationUnit** s_reservoirBlocks;
unsigned s_reservoirBlockCount;
// Counts requests, failed ones included, so the numbers of live blocks can have gaps.
uint32_t s_allocationCounter;
aMemoryStatistics s_statistics;
Owner s_currentOwner = {kNoOwner, 0, kNoOwner};
aMemorySwitches s_switches = {true, false, false, false, true, false, 0};
bool s_started;

// Holds the tracker lock for the life of a scope, so early returns release it too. A copy would
// unlock a second time, hence no copying.
class TrackerLock {
public:
    TrackerLock() { aMemoryTrackerLock(); }
    ~TrackerLock() { aMemoryTrackerUnlock(); }
    TrackerLock(const TrackerLock&) = delete;
    TrackerLock& operator=(const TrackerLock&) = delete;
};

// ---------------------------------------------------------------------------------------------
// memory.log and texts

void DeleteMemoryLogOnce()
{
    // The switch is cleared after the deletion, so later lines are appended to the new log instead
    // of wiping it.
    if (!s_switches.freshLog)
        return;
    std::remove(kMemoryLogName);
    s_switches.freshLog = false;
}

// Opens, appends and closes for every line, so a line has left the program's buffers before a
// break or crash that follows it. Text beyond 2047 characters is cut, and a log that cannot be
// opened is skipped without an error.
void WriteLog(const char* format, ...)
{
    char line[kLogLineSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);

    DeleteMemoryLogOnce();
    std::FILE* file = aFileOpen(kMemoryLogName, "ab"); // never waits on a pipe of that name
    if (!file)
        return;
    std::fputs(line, file);
    std::fputs("\r\n", file);
    std::fclose(file);
}

const char* TypeName(unsigned type)
{
    // Types beyond the table are shown as "Unknown" instead of reading past its end.
    return type <= aAllocFree ? kTypeNames[type] : kTypeNames[aAllocUnknown];
}

const char* StripDirectories(const char* path)
{
    if (!path)
        return kNoOwner;
    // The last backslash decides; a path without one is cut at its last slash. "src/base/main.cpp"
    // becomes "main.cpp".
    const char* separator = std::strrchr(path, '\\');
    if (!separator)
        separator = std::strrchr(path, '/');
    return separator ? separator + 1 : path;
}

void CopyName(char (&target)[40], const char* name)
{
    if (!name)
        name = kNoOwner;
    // Leaves one byte of the 40 for the terminator.
    size_t length = std::strlen(name);
    if (length > sizeof(target) - 1)
        length = sizeof(target) - 1;
    std::memcpy(target, name, length);
    target[length] = '\0';
}

// Builds a text such as "main.cpp(00042)::Run" in the caller's array and returns that array, so
// the call can stand directly in an argument list. Longer text is cut.
const char* OwnerText(char (&text)[kOwnerTextSize], const char* file, unsigned line, const char* function)
{
    std::snprintf(text, sizeof(text), "%s(%05u)::%s", StripDirectories(file), line,
                  function ? function : kNoOwner);
    return text;
}

uint32_t ClampToSize(size_t size)
{
    // For log texts, which take 32-bit sizes; the request itself is checked separately in
    // Allocate.
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// ---------------------------------------------------------------------------------------------
// Blocks: filling, guards, validation

uint32_t ChoosePattern(uint32_t fixedPattern)
{
    if (!s_switches.randomFill)
        return fixedPattern;
    // Built from four draws of 8 bits, because rand need not deliver more than 15 bits in one
    // call.
    uint32_t pattern = 0;
    for (int byte = 0; byte < 4; ++byte)
        pattern = (pattern << 8) | (static_cast<uint32_t>(std::rand()) & 0xFF);
    return pattern;
}

void WriteGuards(AllocationUnit* unit)
{
    char* prefix = static_cast<char*>(unit->actualAddress);
    // The suffix starts right behind the caller's last byte, so an overrun by a single byte
    // already hits it. That address can be odd, which is why the words are written with memcpy.
    char* suffix = static_cast<char*>(unit->reportedAddress) + unit->reportedSize;
    for (unsigned word = 0; word < kGuardWords; ++word) {
        std::memcpy(prefix + word * sizeof(uint32_t), &kPrefixPattern, sizeof(uint32_t));
        std::memcpy(suffix + word * sizeof(uint32_t), &kSuffixPattern, sizeof(uint32_t));
    }
}

// Whole words get the pattern, the last 1 to 3 bytes its bytes from the lowest one up.
void FillUnit(AllocationUnit* unit, uint32_t fixedPattern)
{
    uint32_t pattern = ChoosePattern(fixedPattern);
    // With filling off the caller's area is left as it is, but the guards below are still written,
    // because ValidateUnit checks them regardless of the switches.
    if (s_switches.fillAreas && unit->reportedSize > 0) {
        char* area = static_cast<char*>(unit->reportedAddress);
        // A 7-byte area gets one whole word and then 3 single bytes, so the fill stops short of
        // the suffix guard.
        uint32_t words = unit->reportedSize / sizeof(uint32_t);
        for (uint32_t word = 0; word < words; ++word)
            std::memcpy(area + word * sizeof(uint32_t), &pattern, sizeof(uint32_t));
        char* rest = area + words * sizeof(uint32_t);
        for (uint32_t byte = 0; byte < unit->reportedSize % sizeof(uint32_t); ++byte)
            rest[byte] = static_cast<char>((pattern >> (8 * byte)) & 0xFF);
    }
    WriteGuards(unit);
}

void DescribeUnit(const AllocationUnit* unit)
{
    const char* indent = "  ";
    char reported[32], actual[32], reportedSize[64], actualSize[64];
    WriteLog("%sAddress (reported): %s", indent, aMemoryAddressText(unit->reportedAddress, reported, sizeof(reported)));
    WriteLog("%sAddress (actual)  : %s", indent, aMemoryAddressText(unit->actualAddress, actual, sizeof(actual)));
    WriteLog("%sSize (reported)   : 0x%08X (%s)", indent, static_cast<unsigned>(unit->reportedSize),
             aMemorySizeText(unit->reportedSize, reportedSize, sizeof(reportedSize)));
    WriteLog("%sSize (actual)     : 0x%08X (%s)", indent, static_cast<unsigned>(unit->actualSize),
             aMemorySizeText(unit->actualSize, actualSize, sizeof(actualSize)));
    WriteLog("%sOwner             : %s(%u)::%s", indent, unit->sourceFile, static_cast<unsigned>(unit->line),
             unit->function);
    WriteLog("%sAllocation type   : %s", indent, TypeName(unit->allocationType));
    WriteLog("%sAllocation number : %u", indent, static_cast<unsigned>(unit->allocationNumber));
}

// Reports every damaged guard word and stops in the debugger for each.
bool ValidateUnit(const AllocationUnit* unit)
{
    const char* prefix = static_cast<const char*>(unit->actualAddress);
    const char* suffix = static_cast<const char*>(unit->reportedAddress) + unit->reportedSize;
    bool intact = true;
    // The check goes on after a damaged word, so a fully overwritten guard gives four log entries,
    // yet the unit counts as one problem in ValidateEverything.
    for (unsigned word = 0; word < kGuardWords; ++word) {
        uint32_t value;
        std::memcpy(&value, prefix + word * sizeof(uint32_t), sizeof(value));
        if (value != kPrefixPattern) {
            WriteLog("A memory allocation unit was corrupt because of an underrun:");
            DescribeUnit(unit);
            aMemoryTrackerBreak();
            intact = false;
        }
    }
    for (unsigned word = 0; word < kGuardWords; ++word) {
        uint32_t value;
        std::memcpy(&value, suffix + word * sizeof(uint32_t), sizeof(value));
        if (value != kSuffixPattern) {
            WriteLog("A memory allocation unit was corrupt because of an overrun:");
            DescribeUnit(unit);
            aMemoryTrackerBreak();
            intact = false;
        }
    }
    return intact;
}

// Walks the whole hash table, so with its switch on each allocation and release costs time in
// proportion to the number of live blocks.
void ValidateEverything()
{
    unsigned problems = 0;
    uint32_t count = 0;
    for (unsigned chain = 0; chain < (1u << s_hashBits); ++chain) {
        for (AllocationUnit* unit = s_hashTable[chain]; unit; unit = unit->next) {
            ++count;
            if (!ValidateUnit(unit))
                ++problems;
        }
    }
    // A differing count means that units were lost from the chains or linked in wrongly. It holds
    // only when a unit is both counted and linked, so this must not run between those two steps.
    if (count != s_statistics.unitsInUse) {
        WriteLog("Memory tracking hash table corrupt!");
        ++problems;
    }
    if (problems == 0)
        return;
    WriteLog("While validting all allocation units, %u allocation unit(s) were found to have problems", problems);
    aMemoryTrackerBreak();
}

// Words of the reported area that still hold the new-block pattern, in bytes.
uint32_t CountUnusedBytes(const AllocationUnit* unit)
{
    const char* area = static_cast<const char*>(unit->reportedAddress);
    uint32_t unused = 0;
    // For 10 untouched bytes the words at 0 and 4 match, while the one at 8 takes in 2 guard bytes
    // and does not, giving 8. At most 3 bytes are read beyond the area, well inside the 16-byte
    // guard.
    for (uint32_t offset = 0; offset < unit->reportedSize; offset += sizeof(uint32_t)) {
        uint32_t value;
        std::memcpy(&value, area + offset, sizeof(value)); // may read into the suffix guard
        if (value == kNewPattern)
            unused += sizeof(uint32_t);
    }
    return unused;
}

// ---------------------------------------------------------------------------------------------
// Hash table and unit reservoir

// Multiplicative (Fibonacci) hashing of the address without its always-zero low bits: blocks of one
// size lie at a fixed stride, which plain low bits would crowd onto a fraction of the chains.
unsigned ChainIndexIn(const void* reportedAddress, unsigned bits)
{
    uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(reportedAddress)) >> 4;
    // The top bits of the product are the best mixed, so they form the index: with 12 bits the
    // shift is 52 and the result runs from 0 to 4095. bits must not be 0, as a shift by 64 is
    // undefined.
    return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

unsigned ChainIndex(const void* reportedAddress)
{
    return ChainIndexIn(reportedAddress, s_hashBits);
}

AllocationUnit* FindUnit(const void* reportedAddress)
{
    // Matches only the exact address handed out; a pointer into the middle of a block is not
    // found.
    for (AllocationUnit* unit = s_hashTable[ChainIndex(reportedAddress)]; unit; unit = unit->next) {
        if (unit->reportedAddress == reportedAddress)
            return unit;
    }
    return nullptr;
}

// Puts the unit at the head of the chain, so newer blocks are met first. The table is a parameter
// because growth and compaction fill a new table while the old one is still in place.
void LinkUnitInto(AllocationUnit** table, AllocationUnit* unit, unsigned chain)
{
    unit->previous = nullptr;
    unit->next = table[chain];
    if (unit->next)
        unit->next->previous = unit;
    table[chain] = unit;
}

void LinkUnit(AllocationUnit* unit, unsigned chain)
{
    LinkUnitInto(s_hashTable, unit, chain);
}

// Doubles the table once it holds more units than chains; every unit moves to its new chain. When
// the system heap refuses the larger table, the old one goes on serving with longer chains.
void GrowHashTableIfFull()
{
    // The caller has already counted the new unit, so the 4097th live block takes the table from
    // 4096 to 8192 chains.
    if (s_statistics.unitsInUse <= (1u << s_hashBits) || s_hashBits >= kLargestHashBits)
        return;
    const unsigned bits = s_hashBits + 1;
    AllocationUnit** table = static_cast<AllocationUnit**>(std::calloc(size_t(1) << bits, sizeof(AllocationUnit*)));
    if (!table)
        return;
    for (unsigned chain = 0; chain < (1u << s_hashBits); ++chain) {
        AllocationUnit* unit = s_hashTable[chain];
        while (unit) {
            // Linking overwrites next, so the rest of the old chain must be remembered first.
            AllocationUnit* next = unit->next;
            LinkUnitInto(table, unit, ChainIndexIn(unit->reportedAddress, bits));
            unit = next;
        }
    }
    if (s_hashTable != s_initialHashTable)
        std::free(s_hashTable);
    s_hashTable = table;
    s_hashBits = bits;
}

// chain must be the unit's chain in the current table. The head is recognised by comparison, since
// its previous is null and has no next to change.
void UnlinkUnit(AllocationUnit* unit, unsigned chain)
{
    if (s_hashTable[chain] == unit)
        s_hashTable[chain] = unit->next;
    else
        unit->previous->next = unit->next;
    if (unit->next)
        unit->next->previous = unit->previous;
}

// Adds 256 records to the free list. Either the whole block is added or, on failure, the reservoir
// stays as it was.
bool GrowReservoir()
{
    void* records = std::calloc(kReservoirBlockUnits, sizeof(AllocationUnit));
    if (!records)
        return false;
    // Kept in a separate variable because a failed realloc leaves the old array valid; overwriting
    // s_reservoirBlocks with null would lose it.
    void* grown = std::realloc(s_reservoirBlocks, (s_reservoirBlockCount + 1) * sizeof(AllocationUnit*));
    if (!grown) {
        std::free(records);
        return false;
    }
    AllocationUnit* block = static_cast<AllocationUnit*>(records);
    s_reservoirBlocks = static_cast<AllocationUnit**>(grown);
    s_reservoirBlocks[s_reservoirBlockCount++] = block;
    for (unsigned record = 0; record + 1 < kReservoirBlockUnits; ++record)
        block[record].next = &block[record + 1];
    // The new block goes in front of whatever free records there are.
    block[kReservoirBlockUnits - 1].next = s_reservoir;
    s_reservoir = block;
    return true;
}

AllocationUnit* TakeRecord()
{
    if (!s_reservoir && !GrowReservoir())
        return nullptr;
    AllocationUnit* unit = s_reservoir;
    s_reservoir = unit->next;
    // Clears the free-list link and leaves both break flags off for the new block.
    std::memset(unit, 0, sizeof(*unit));
    return unit;
}

void ReturnRecord(AllocationUnit* unit)
{
    // Wiping comes first, because it would otherwise erase the free-list link set next.
    std::memset(unit, 0, sizeof(*unit));
    unit->next = s_reservoir;
    s_reservoir = unit;
}

// A reservoir that once held a peak of records keeps them all: after a large configuration was
// replaced by a small one, that was tens of megabytes for a few hundred live blocks. Once at most a
// quarter of a large reservoir is in use, the live records move into fresh blocks of twice their
// number, the hash table shrinks to fit, the old blocks go back, and the system heap is asked to
// return its free pages.
const unsigned kSmallestCompactedBlocks = 64;

unsigned CompactedBlockCount()
{
    // Rounds up to whole blocks: 10000 live units need 20000 records, which is 79 blocks. Small
    // counts get 64 blocks. As the result holds at least twice the live units, they are sure to
    // fit when copied.
    unsigned wanted = (2 * s_statistics.unitsInUse + kReservoirBlockUnits - 1) / kReservoirBlockUnits;
    return wanted < kSmallestCompactedBlocks ? kSmallestCompactedBlocks : wanted;
}

bool ReservoirIsMostlyIdle()
{
    // With 100 blocks, or 25600 records, this becomes true at 6400 live units. After compaction at
    // least half the records are free but more than a quarter stay in use or the size is at the
    // minimum, so the next release does not compact again. The product is taken in 64 bits to
    // avoid overflow.
    return s_reservoirBlockCount > kSmallestCompactedBlocks &&
           uint64_t(s_statistics.unitsInUse) * 4 <= uint64_t(s_reservoirBlockCount) * kReservoirBlockUnits;
}

unsigned FittingHashBits()
{
    // The smallest table with at least as many chains as units, but no larger than the present
    // one: 5000 units need 13 bits, or 8192 chains.
    unsigned bits = kInitialHashBits;
    while (bits < s_hashBits && (1u << bits) < s_statistics.unitsInUse)
        ++bits;
    return bits;
}

// Gets all the memory it needs before it touches the live state, so a failure on the way can give
// back what was taken and leave the tracker unchanged. Only records move; the callers' blocks keep
// their addresses. Pointers to records held from before the call are invalid afterwards.
void CompactReservoir()
{
    const unsigned blockCount = CompactedBlockCount();
    AllocationUnit** blocks = static_cast<AllocationUnit**>(std::calloc(blockCount, sizeof(AllocationUnit*)));
    if (!blocks)
        return;
    for (unsigned block = 0; block < blockCount; ++block) {
        blocks[block] = static_cast<AllocationUnit*>(std::calloc(kReservoirBlockUnits, sizeof(AllocationUnit)));
        if (!blocks[block]) {
            for (unsigned made = 0; made < block; ++made)
                std::free(blocks[made]);
            std::free(blocks);
            return; // the old reservoir goes on serving
        }
    }
    const unsigned bits = FittingHashBits();
    AllocationUnit** table = s_initialHashTable;
    if (bits != kInitialHashBits) {
        table = static_cast<AllocationUnit**>(std::calloc(size_t(1) << bits, sizeof(AllocationUnit*)));
        if (!table) {
            for (unsigned block = 0; block < blockCount; ++block)
                std::free(blocks[block]);
            std::free(blocks);
            return;
        }
    }
    // Every live record is copied into the next fresh one and linked into the new table.
    AllocationUnit** oldTable = s_hashTable;
    const unsigned oldChains = 1u << s_hashBits;
    unsigned next = 0;
    AllocationUnit* liveList = nullptr;
    for (unsigned chain = 0; chain < oldChains; ++chain) {
        for (AllocationUnit* unit = oldTable[chain]; unit; unit = unit->next) {
            // next numbers the copies across the blocks: copy 300 goes to block 1, record 44.
            AllocationUnit* copy = &blocks[next / kReservoirBlockUnits][next % kReservoirBlockUnits];
            ++next;
            *copy = *unit;
            // The copies are collected first because the new table may be the same static array as
            // the one being read; linking them at once would mix old and new chains.
            copy->previous = liveList; // a list of the copies, linked into the table below
            liveList = copy;
        }
    }
    if (table == s_initialHashTable) // it may still hold the old records' chains
        std::memset(s_initialHashTable, 0, sizeof(s_initialHashTable));
    for (AllocationUnit* copy = liveList; copy;) {
        // Read before linking, which overwrites previous.
        AllocationUnit* following = copy->previous;
        LinkUnitInto(table, copy, ChainIndexIn(copy->reportedAddress, bits));
        copy = following;
    }
    if (oldTable != s_initialHashTable)
        std::free(oldTable);
    s_hashTable = table;
    s_hashBits = bits;

    for (unsigned block = 0; block < s_reservoirBlockCount; ++block)
        std::free(s_reservoirBlocks[block]);
    std::free(s_reservoirBlocks);
    s_reservoirBlocks = blocks;
    s_reservoirBlockCount = blockCount;
    s_reservoir = nullptr;
    // Puts the unused records on the free list from the last one down, so they are later taken in
    // ascending order. Counting one above the record keeps the unsigned index from passing below
    // 0.
    for (unsigned index = blockCount * kReservoirBlockUnits; index > next; --index) {
        AllocationUnit* record = &blocks[(index - 1) / kReservoirBlockUnits][(index - 1) % kReservoirBlockUnits];
        record->next = s_reservoir;
        s_reservoir = record;
    }
    aMemoryTrackerReturnFreePages();
}

// Only while no unit is in use: every record is then in the reservoir.
void ReleaseReservoir()
{
    for (unsigned block = 0; block < s_reservoirBlockCount; ++block)
        std::free(s_reservoirBlocks[block]);
    std::free(s_reservoirBlocks);
    s_reservoirBlocks = nullptr;
    s_reservoirBlockCount = 0;
    s_reservoir = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Leak report

void WriteLeakLine(std::FILE* file, const AllocationUnit* unit)
{
    char reported[32], actual[32], owner[kOwnerTextSize];
    std::fprintf(file, "%06u %s 0x%08X %s 0x%08X 0x%08X %-8s    %c       %c    %s\r\n",
                 static_cast<unsigned>(unit->allocationNumber),
                 aMemoryAddressText(unit->reportedAddress, reported, sizeof(reported)),
                 static_cast<unsigned>(unit->reportedSize),
                 aMemoryAddressText(unit->actualAddress, actual, sizeof(actual)),
                 static_cast<unsigned>(unit->actualSize), static_cast<unsigned>(CountUnusedBytes(unit)),
                 TypeName(unit->allocationType), unit->breakOnRelease ? 'Y' : 'N',
                 unit->breakOnReallocation ? 'Y' : 'N',
                 OwnerText(owner, unit->sourceFile, unit->line, unit->function));
}

// Opening the file empties an earlier report. The result is false only when the file cannot be
// opened; finding leaks is not a failure.
bool WriteLeakReport()
{
    std::FILE* file = aFileOpen(kLeakReportName, "w+b");
    if (!file)
        return false;

    // A space, 130 dashes, a space and the terminator make 133 characters.
    char dashes[kDashCount + 3];
    dashes[0] = ' ';
    std::memset(dashes + 1, '-', kDashCount);
    dashes[kDashCount + 1] = ' ';
    dashes[kDashCount + 2] = '\0';

    std::tm local{};
    aMemoryTrackerLocalTime(std::time(nullptr), local);
    std::fprintf(file, "%s\r\n", dashes);
    std::fprintf(file,
                 "|                                          Memory leak report for:  %02d/%02d/%04d %02d:%02d:%02d  "
                 "                                          |\r\n",
                 local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::fprintf(file, "%s\r\n\r\n", dashes);

    uint32_t leaks = s_statistics.unitsInUse;
    if (leaks) {
        std::fprintf(file, "%u memory leak%s found:\r\n", static_cast<unsigned>(leaks), leaks == 1 ? "" : "s");
    } else {
        std::fprintf(file, "Congratulations! No memory leaks found!\r\n");
        // With no live unit the records can go. Tracking can still continue, because TakeRecord
        // builds a new reservoir when it finds none.
        ReleaseReservoir();
    }
    std::fprintf(file, "\r\n");

    if (leaks) {
        std::fprintf(file, "Alloc.   Addr       Size       Addr       Size                        BreakOn BreakOn    "
                           "          \r\n");
        std::fprintf(file, "Number Reported   Reported    Actual     Actual     Unused    Method  Dealloc Realloc "
                           "Allocated by \r\n");
        std::fprintf(file, "------ ---------- ---------- ---------- ---------- ---------- -------- ------- ------- "
                           "--------------------------------------------------- \r\n");
        for (unsigned chain = 0; chain < (1u << s_hashBits); ++chain) {
            for (const AllocationUnit* unit = s_hashTable[chain]; unit; unit = unit->next)
                WriteLeakLine(file, unit);
        }
    }
    std::fclose(file);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Start-up, owner, allocation and release

void ReportAtExit()
{
    TrackerLock lock;
    // Makes Release rewrite the report from here on, for blocks that are freed after this handler
    // has run.
    s_switches.endOfProcess = true;
    WriteLeakReport();
}

// Once per process, at static initialisation or at the first tracked call, whichever is first.
// The exit report is registered here, before any object that allocates in its constructor has
// finished constructing, so it runs after their destructors.
void EnsureStarted()
{
    if (s_started)
        return;
    // Set before the work below, so a repeated call returns at once.
    s_started = true;
    DeleteMemoryLogOnce();
    const char* reportAtExit = std::getenv(kReportAtExitVariable);
    // An unset or empty variable, or the value "0", leaves the exit report off; "1" turns it on.
    if (reportAtExit && *reportAtExit && std::strcmp(reportAtExit, "0") != 0)
        std::atexit(ReportAtExit);
}

void SetCurrentOwner(const char* file, unsigned line, const char* function)
{
    s_currentOwner.file = file ? file : kNoOwner;
    s_currentOwner.line = line;
    s_currentOwner.function = function ? function : kNoOwner;
}

void ResetCurrentOwner()
{
    SetCurrentOwner(kNoOwner, 0, kNoOwner);
}

bool IsAllocationType(unsigned type)
{
    return type != aAllocUnknown && type <= aAllocFree;
}

// Pairs each release form with what it may release: delete with new, delete[] with new[], and free
// with malloc, calloc or realloc. An unknown release type fits nothing.
bool ReleaseFits(unsigned allocationType, unsigned releaseType)
{
    switch (releaseType) {
    case aAllocDelete:
        return allocationType == aAllocNew;
    case aAllocDeleteArray:
        return allocationType == aAllocNewArray;
    case aAllocFree:
        return allocationType == aAllocMalloc || allocationType == aAllocCalloc || allocationType == aAllocRealloc;
    default:
        return false;
    }
}

// The in-use numbers are raised first, as the peaks are taken from them. Peaks and accumulated
// totals are not lowered by a release; the actual sizes include the guards.
void CountAllocation(const AllocationUnit* unit)
{
    aMemoryStatistics& s = s_statistics;
    s.reportedBytesInUse += unit->reportedSize;
    s.actualBytesInUse += unit->actualSize;
    s.unitsInUse += 1;
    if (s.reportedBytesInUse > s.peakReportedBytes)
        s.peakReportedBytes = s.reportedBytesInUse;
    if (s.actualBytesInUse > s.peakActualBytes)
        s.peakActualBytes = s.actualBytesInUse;
    if (s.unitsInUse > s.peakUnitsInUse)
        s.peakUnitsInUse = s.unitsInUse;
    s.accumulatedReportedBytes += unit->reportedSize;
    s.accumulatedActualBytes += unit->actualSize;
    s.accumulatedUnitCount += 1;
}

// Needs the sizes in the record, so it must run before ReturnRecord wipes them.
void CountRelease(const AllocationUnit* unit)
{
    s_statistics.reportedBytesInUse -= unit->reportedSize;
    s_statistics.actualBytesInUse -= unit->actualSize;
    s_statistics.unitsInUse -= 1;
}

// Caller holds the tracker lock.
void* Allocate(const char* file, unsigned line, const char* function, unsigned type, size_t size)
{
    ++s_allocationCounter;
    if (s_switches.logEveryOperation) {
        char owner[kOwnerTextSize], sizeText[64];
        WriteLog("%05u %-40s %8s            : %s", static_cast<unsigned>(s_allocationCounter),
                 OwnerText(owner, file, line, function), TypeName(type),
                 aMemorySizeText(ClampToSize(size), sizeText, sizeof(sizeText)));
    }
    // 0 means no breakpoint. Any other number stops at the request with that number, which can be
    // taken from the leak report of an earlier run if the program allocates in the same order.
    if (s_switches.breakOnAllocation != 0 && s_allocationCounter == s_switches.breakOnAllocation)
        aMemoryTrackerBreak();
    if (!IsAllocationType(type))
        aMemoryTrackerBreak();

    // The record is secured before the memory, so no block can exist without a record to track it.
    AllocationUnit* unit = TakeRecord();
    if (!unit) {
        WriteLog("Unable to allocate RAM for internal memory tracking data");
        ResetCurrentOwner();
        return nullptr;
    }
    // Testing the size before adding the guards keeps the sum from wrapping around and lets both
    // sizes fit their 32-bit fields.
    void* actual = size <= kLargestRequest ? std::malloc(size + 2 * kGuardBytes) : nullptr;
    if (!actual) {
        WriteLog("Request for allocation failed. Out of memory.");
        ReturnRecord(unit);
        ResetCurrentOwner();
        return nullptr;
    }

    unit->actualSize = static_cast<uint32_t>(size + 2 * kGuardBytes);
    unit->reportedSize = static_cast<uint32_t>(size);
    unit->actualAddress = actual;
    unit->reportedAddress = static_cast<char*>(actual) + kGuardBytes;
    CopyName(unit->sourceFile, StripDirectories(file));
    CopyName(unit->function, function);
    unit->line = line;
    unit->allocationType = type;
    unit->allocationNumber = s_allocationCounter;

    CountAllocation(unit);
    // Must come before the chain is computed, since growth changes the number of hash bits and
    // with it the chain of the address.
    GrowHashTableIfFull();
    unsigned chain = ChainIndex(unit->reportedAddress);
    LinkUnit(unit, chain);
    FillUnit(unit, kNewPattern);
    // Zeroing has to follow FillUnit, which may have put the new-block pattern into the area.
    if (type == aAllocCalloc)
        std::memset(unit->reportedAddress, 0, unit->reportedSize);

    // The unit is counted, linked and guarded by now, as the full check expects.
    if (s_switches.validateEverything)
        ValidateEverything();
    if (s_switches.logEveryOperation) {
        char address[32];
        WriteLog("%65sOK: %s (hash: %u)", "", aMemoryAddressText(unit->reportedAddress, address, sizeof(address)),
                 chain);
    }
    ResetCurrentOwner();
    return unit->reportedAddress;
}

// Caller holds the tracker lock.
void Release(const char* file, unsigned line, const char* function, unsigned type, void* pointer)
{
    if (s_switches.logEveryOperation) {
        char owner[kOwnerTextSize], address[32];
        WriteLog("      %-40s %8s(%s)", OwnerText(owner, file, line, function), TypeName(type),
                 aMemoryAddressText(pointer, address, sizeof(address)));
    }
    // Looks the address up without reading memory at it, so an unknown pointer is reported and
    // left alone instead of being passed to free.
    AllocationUnit* unit = FindUnit(pointer);
    if (!unit) {
        WriteLog("Request to deallocate RAM that was never allocated");
        aMemoryTrackerBreak();
        ResetCurrentOwner();
        return;
    }
    ValidateUnit(unit);
    // A mismatch, such as delete for a block from new[], stops in the debugger; if execution goes
    // on, the block is released all the same.
    if (!ReleaseFits(unit->allocationType, type) || unit->breakOnRelease)
        aMemoryTrackerBreak();

    // Overwrites the old content while the block still belongs to the program, so stale data is
    // easier to recognise.
    FillUnit(unit, kReleasedPattern);
    std::free(unit->actualAddress);
    // The record lives in the reservoir, apart from the block, and is still valid after the free.
    UnlinkUnit(unit, ChainIndex(pointer));
    CountRelease(unit);
    ReturnRecord(unit);
    // Compaction may free the block of records that unit points into, so unit must not be used
    // from here on.
    if (ReservoirIsMostlyIdle())
        CompactReservoir();

    ResetCurrentOwner();
    if (s_switches.validateEverything)
        ValidateEverything();
    // Once the exit report has been written, each further release writes it again, so the file
    // ends up listing what was still live after the last one.
    if (s_switches.endOfProcess)
        WriteLeakReport();
}

// Behaves like the standard operator new: on failure it calls the installed new-handler and tries
// again, and throws std::bad_alloc when there is none. A handler that neither frees memory,
// replaces itself nor throws keeps the loop going.
void* NewWithSite(size_t size, const aAllocSite& site, unsigned type)
{
    // A request for 0 bytes is recorded as a block of 1 byte.
    if (size == 0)
        size = 1;
    for (;;) {
        void* block;
        {
            // The lock ends with this inner scope, so the handler and the throw below run without
            // it and other threads can go on using the tracker.
            TrackerLock lock;
            EnsureStarted();
            SetCurrentOwner(site.file, site.line, "");
            block = Allocate(s_currentOwner.file, s_currentOwner.line, s_currentOwner.function, type, size);
        }
        if (block)
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

// The null test comes before the lock, so deleting a null pointer has no effect on the log or the
// current owner.
void DeleteWithSite(void* pointer, const aAllocSite& site, unsigned type)
{
    if (!pointer)
        return;
    TrackerLock lock;
    EnsureStarted();
    SetCurrentOwner(site.file, site.line, "");
    Release(s_currentOwner.file, s_currentOwner.line, s_currentOwner.function, type, pointer);
}

// Deletes an old memory.log before the entry point runs.
struct TrackerStart {
    TrackerStart()
    {
        TrackerLock lock;
        EnsureStarted();
    }
};
TrackerStart s_trackerStart;

} // namespace

// ---------------------------------------------------------------------------------------------
// Public interface

void SetOwner(const char* file, unsigned line, const char* function)
{
    TrackerLock lock;
    EnsureStarted();
    SetCurrentOwner(file, line, function);
}

// Returns null on failure, like malloc, without calling a new-handler; a request for 0 bytes is
// passed on as 0.
void* TrackedAlloc(const char* file, unsigned line, const char* function, unsigned type, size_t size)
{
    TrackerLock lock;
    EnsureStarted();
    return Allocate(file, line, function, type, size);
}

// A null pointer is released like free(NULL): nothing happens.
void TrackedFree(const char* file, unsigned line, const char* function, unsigned type, void* pointer)
{
    if (!pointer)
        return;
    TrackerLock lock;
    EnsureStarted();
    Release(file, line, function, type, pointer);
}

void* operator new(size_t size, const aAllocSite& site)
{
    return NewWithSite(size, site, aAllocNew);
}

void* operator new[](size_t size, const aAllocSite& site)
{
    return NewWithSite(size, site, aAllocNewArray);
}

// Besides direct calls, the language calls this form when a constructor throws in a new-expression
// that used the matching operator new, so the block is released.
void operator delete(void* pointer, const aAllocSite& site) noexcept
{
    DeleteWithSite(pointer, site, aAllocDelete);
}

void operator delete[](void* pointer, const aAllocSite& site) noexcept
{
    DeleteWithSite(pointer, site, aAllocDeleteArray);
}

aMemoryStatistics aMemoryGetStatistics()
{
    TrackerLock lock;
    // Copied under the lock, so the numbers belong to one moment.
    return s_statistics;
}

aMemorySwitches aMemoryGetSwitches()
{
    TrackerLock lock;
    return s_switches;
}

void aMemorySetSwitches(const aMemorySwitches& switches)
{
    TrackerLock lock;
    // Replaces the whole set, so changing one switch means starting from aMemoryGetSwitches. The
    // lock does not span the two calls, and a change made by another thread in between is
    // overwritten.
    s_switches = switches;
}

bool aMemoryFindUnit(const void* reportedAddress, aMemoryUnitInfo& info)
{
    TrackerLock lock;
    const AllocationUnit* unit = FindUnit(reportedAddress);
    if (!unit)
        return false;
    info.actualSize = unit->actualSize;
    info.reportedSize = unit->reportedSize;
    info.actualAddress = unit->actualAddress;
    info.reportedAddress = unit->reportedAddress;
    // The length is that of the caller's array, which must not be longer than the 40 bytes in the
    // record.
    std::memcpy(info.sourceFile, unit->sourceFile, sizeof(info.sourceFile));
    std::memcpy(info.function, unit->function, sizeof(info.function));
    info.line = unit->line;
    info.allocationType = unit->allocationType;
    info.allocationNumber = unit->allocationNumber;
    // Valid for the present table size; growth or compaction can move the unit to another chain.
    info.chain = ChainIndex(reportedAddress);
    return true;
}

// Visits every unit under the lock to find the longest chain, so the cost rises with the number of
// live blocks.
aMemoryHashTableInfo aMemoryGetHashTableInfo()
{
    TrackerLock lock;
    aMemoryHashTableInfo info{1u << s_hashBits, 0};
    for (unsigned chain = 0; chain < info.chainCount; ++chain) {
        uint32_t length = 0;
        for (const AllocationUnit* unit = s_hashTable[chain]; unit; unit = unit->next)
            ++length;
        if (length > info.longestChain)
            info.longestChain = length;
    }
    return info;
}

bool aMemoryWriteLeakReport()
{
    TrackerLock lock;
    EnsureStarted();
    return WriteLeakReport();
}

const char* aMemoryNumberText(uint32_t value, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    char digits[16];
    int count = std::snprintf(digits, sizeof(digits), "%" PRIu32, value);
    char grouped[24];
    int length = 0;
    for (int digit = 0; digit < count; ++digit) {
        // A comma goes in wherever the digits still to come form groups of three: 1234567 gets one
        // before the 2 and one before the 5, giving "1,234,567".
        if (digit > 0 && (count - digit) % 3 == 0)
            grouped[length++] = ',';
        grouped[length++] = digits[digit];
    }
    grouped[length] = '\0';
    std::snprintf(buffer, size, "%s", grouped);
    return buffer;
}

const char* aMemorySizeText(uint32_t value, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    char number[24];
    aMemoryNumberText(value, number, sizeof(number));
    // The limits themselves belong to the smaller unit: 1024 is shown in bytes and 1048576 as
    // 1024.00K, while 1536 becomes 1.50K.
    if (value > 1048576)
        std::snprintf(buffer, size, "%10s (%7.2fM)", number, value / 1048576.0);
    else if (value > 1024)
        std::snprintf(buffer, size, "%10s (%7.2fK)", number, value / 1024.0);
    else
        std::snprintf(buffer, size, "%10s bytes     ", number);
    return buffer;
}

const char* aMemoryAddressText(const void* address, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // Pads to at least 8 hexadecimal digits; larger 64-bit addresses take more, so columns in the
    // logs can shift.
    std::snprintf(buffer, size, "0x%08" PRIXPTR, reinterpret_cast<uintptr_t>(address));
    return buffer;
}
