// Tests of the frame loop: registry order, removal of dead objects, shutdown, and the frame clock.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "aplatform.h"
#include "coretestsupport.h"
#include "tervanbase.h"
#include "tervanframemanager.h"
#include "tervanloop.h"

namespace {

using Journal = std::vector<std::string>;

// A frame-driven object that writes what the loop does to it into a shared journal.
class StandIn : public TervanBase {
public:
    StandIn(Journal& journal, std::string name)
        : m_journal(journal)
        , m_name(std::move(name))
    {
    }
    ~StandIn() override { m_journal.push_back("delete:" + m_name); }

    void Shutdown() override { m_journal.push_back("shutdown:" + m_name); }
    void Frame() override
    {
        m_journal.push_back("frame:" + m_name);
        if (killOnFrame)
            Kill();
        if (!spawnOnFrame.empty()) {
            A_NEW StandIn(m_journal, spawnOnFrame);
            spawnOnFrame.clear();
        }
    }

    const std::string& Name() const { return m_name; }

    bool killOnFrame = false;
    std::string spawnOnFrame;

private:
    Journal& m_journal;
    std::string m_name;
};

class FrameLoop : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind"; }
    void TearDown() override { coretest::ResetProcessObjects(); }

    StandIn* Make(const std::string& name) { return A_NEW StandIn(journal, name); }

    std::vector<std::string> RegisteredNames() const
    {
        std::vector<std::string> names;
        for (unsigned i = 0; i < g_registry.GetCount(); ++i)
            names.push_back(static_cast<StandIn*>(g_registry.Get(i))->Name());
        return names;
    }

    Journal journal;
};

struct RemovalCase {
    const char* title;
    std::set<int> dead; // indexes among the five objects a..e
};

TEST_F(FrameLoop, DeadObjectsAreRemovedInThePassAndNoNeighbourIsSkipped)
{
    const RemovalCase cases[] = {
        {"none dead", {}},
        {"first dead", {0}},
        {"middle dead", {2}},
        {"last dead", {4}},
        {"two adjacent dead", {1, 2}},
        {"three adjacent dead at the start", {0, 1, 2}},
        {"alternating", {0, 2, 4}},
        {"all dead", {0, 1, 2, 3, 4}},
    };
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};

    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.title);
        Journal expected;
        std::vector<std::string> survivors;
        for (int i = 0; i < 5; ++i) {
            StandIn* object = Make(names[i]);
            if (c.dead.count(i)) {
                object->Kill();
                expected.push_back("shutdown:" + names[i]);
                expected.push_back("delete:" + names[i]);
            } else {
                expected.push_back("frame:" + names[i]);
                survivors.push_back(names[i]);
            }
        }

        RunFramePass();

        EXPECT_EQ(journal, expected);
        EXPECT_EQ(RegisteredNames(), survivors);
        EXPECT_EQ(g_registry.GetCapacity(), g_registry.GetCount()) << "the registry buffer fits its count";

        coretest::ResetProcessObjects();
        journal.clear();
    }
}

TEST_F(FrameLoop, ObjectCreatedDuringAPassGetsItsFirstFrameInThatPass)
{
    StandIn* listener = Make("listener");
    Make("clock");
    listener->spawnOnFrame = "connection";

    RunFramePass();

    EXPECT_EQ(journal, (Journal{"frame:listener", "frame:clock", "frame:connection"}));
    EXPECT_EQ(RegisteredNames(), (std::vector<std::string>{"listener", "clock", "connection"}));
}

TEST_F(FrameLoop, ObjectThatKillsItselfIsRemovedInTheNextPass)
{
    Make("a")->killOnFrame = true;
    Make("b");

    RunFramePass();
    EXPECT_EQ(journal, (Journal{"frame:a", "frame:b"}));
    EXPECT_EQ(RegisteredNames(), (std::vector<std::string>{"a", "b"}));

    journal.clear();
    RunFramePass();
    EXPECT_EQ(journal, (Journal{"shutdown:a", "delete:a", "frame:b"}));
    EXPECT_EQ(RegisteredNames(), (std::vector<std::string>{"b"}));
}

TEST_F(FrameLoop, ShutdownDestroysEveryObjectExactlyOnceInRegistryOrder)
{
    Make("settings");
    Make("connection")->Kill(); // dead, not yet reached by a pass
    Make("clock");

    ShutdownAllObjects();

    EXPECT_EQ(journal, (Journal{"shutdown:settings", "delete:settings", "shutdown:connection", "delete:connection",
                                "shutdown:clock", "delete:clock"}));
    EXPECT_EQ(g_registry.GetCount(), 0u);
    EXPECT_EQ(g_registry.GetBuffer(), nullptr);
}

TEST_F(FrameLoop, PassSleepsAfterTheObjects)
{
    long long before = aMonotonicMilliseconds();
    RunFramePass();
    EXPECT_GE(aMonotonicMilliseconds() - before, 1);
}

TEST_F(FrameLoop, FrameClockMeasuresWallTimeNotProcessorTime)
{
    TervanFrameManager* clock = A_NEW TervanFrameManager();
    EXPECT_EQ(clock->GetFrameTime(), 0.0f);

    // The first measurement spans from process start.
    long long sinceStart = aMonotonicMilliseconds();
    clock->Frame();
    EXPECT_GE(clock->GetFrameTime() * 1000.0f, static_cast<float>(sinceStart) - 1.0f);

    // A sleeping thread uses no processor time; a processor clock would report about 0 here.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    clock->Frame();
    EXPECT_GE(clock->GetFrameTime(), 0.11f);
    EXPECT_LT(clock->GetFrameTime(), 5.0f);

    clock->Frame();
    EXPECT_LT(clock->GetFrameTime(), 0.1f) << "each measurement starts where the last one ended";
}

} // namespace
