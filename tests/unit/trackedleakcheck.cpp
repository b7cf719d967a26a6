// Fails the run when blocks of the program's own allocator are still in use after the tests of this
// process that were not in use before them. LeakSanitizer cannot report these leaks: the memory
// tracker's records point at every live block, so to it they all stay reachable. Like LeakSanitizer,
// the check is off in a process started with ASAN_OPTIONS holding detect_leaks=0 (a helper process
// that leaks on purpose).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "amemorytracker.h"
#include "coretestsupport.h"

namespace {

class TrackedLeakCheck : public testing::Environment {
public:
    void SetUp() override { m_unitsBefore = aMemoryGetStatistics().unitsInUse; }

    void TearDown() override
    {
        uint32_t units = aMemoryGetStatistics().unitsInUse;
        if (units <= m_unitsBefore || LeakCheckIsOff())
            return;
        ADD_FAILURE() << units - m_unitsBefore << " block(s) of the program's allocator were not given back "
                      << "by the tests; live blocks:\n"
                      << LiveBlocks();
    }

private:
    static bool LeakCheckIsOff()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        return options && std::strstr(options, "detect_leaks=0");
    }

    // The tracker's own report of every live block, written in a scratch directory.
    static std::string LiveBlocks()
    {
        coretest::ScratchDirectory directory;
        if (!aMemoryWriteLeakReport())
            return "(no report)";
        std::ifstream report("memleaks.log");
        std::ostringstream text;
        text << report.rdbuf();
        return text.str();
    }

    uint32_t m_unitsBefore = 0;
};

testing::Environment* const g_trackedLeakCheck = testing::AddGlobalTestEnvironment(new TrackedLeakCheck);

} // namespace
