// amemorytracker.h - inspection and reporting functions of the memory tracker, for tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>

// The tracker's counters, in the order in which it keeps them.
struct aMemoryStatistics {
    uint32_t reportedBytesInUse;
    uint32_t actualBytesInUse;
    uint32_t peakReportedBytes;
    uint32_t peakActualBytes;
    uint32_t accumulatedReportedBytes;
    uint32_t accumulatedActualBytes;
    uint32_t accumulatedUnitCount;
    uint32_t unitsInUse;
    uint32_t peakUnitsInUse;
};

// Behaviour switches; the program runs with the start values.
struct aMemorySwitches {
    bool fillAreas;              // true: fill new and released areas with their patterns
    bool randomFill;             // false: use random patterns instead of the fixed ones
    bool validateEverything;     // false: check every unit after each operation
    bool logEveryOperation;      // false: one memory.log line per allocation and release
    bool freshLog;               // true until memory.log has been deleted once
    bool endOfProcess;           // false: rewrite memleaks.log after every release
    uint32_t breakOnAllocation;  // 0: never; else stop in the debugger at this allocation number
};

// What the tracker holds about one live block.
struct aMemoryUnitInfo {
    uint32_t actualSize;
    uint32_t reportedSize;
    const void* actualAddress;
    const void* reportedAddress;
    char sourceFile[40];
    char function[40];
    uint32_t line;
    uint32_t allocationType;
    uint32_t allocationNumber;
    uint32_t chain; // the hash chain that holds the record
};

// The shape of the tracker's hash table: its number of chains and the length of its longest chain.
struct aMemoryHashTableInfo {
    uint32_t chainCount;
    uint32_t longestChain;
};

aMemoryStatistics aMemoryGetStatistics();
aMemorySwitches aMemoryGetSwitches();
void aMemorySetSwitches(const aMemorySwitches& switches);

// Copies the record of the live block at this reported address; false when there is none.
bool aMemoryFindUnit(const void* reportedAddress, aMemoryUnitInfo& info);

aMemoryHashTableInfo aMemoryGetHashTableInfo();

// Writes "memleaks.log" in the working directory; false when the file cannot be opened.
bool aMemoryWriteLeakReport();

// The texts the tracker prints: "1,234,567", the size with its bytes/K/M form, and an
// address as "0x" and at least eight upper-case hex digits. Each returns the buffer.
const char* aMemoryNumberText(uint32_t value, char* buffer, size_t size);
const char* aMemorySizeText(uint32_t value, char* buffer, size_t size);
const char* aMemoryAddressText(const void* address, char* buffer, size_t size);
