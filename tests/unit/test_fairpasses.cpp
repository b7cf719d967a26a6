// Tests of how the frame loop shares its passes: a pass serves one slice of work, objects of a class
// are served in the order they became ready, and neither a crowd of departures nor a crowd of
// arrivals holds up an object that relays for a hosted game and is ready behind it.
// The slice runs on a clock that the objects move by the work they do, so every count is exact
// whatever the machine's load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanbase.h"
#include "tervanloop.h"
#include "tervanpassslice.h"
#include "tervanpasstimes.h"

namespace {

// The work clock: each visit and each departure of a Worker costs WorkMicroseconds.
long long g_workDone = 0;
long long WorkClock()
{
    return g_workDone;
}

const long long WorkMicroseconds = 100;
const long long SliceMicroseconds = 1000;
const unsigned ObjectsPerSlice = SliceMicroseconds / WorkMicroseconds;

using Journal = std::vector<std::string>;

class Worker : public TervanBase {
public:
    Worker(Journal& journal, std::string name)
        : m_journal(journal)
        , m_name(std::move(name))
    {
    }

    void Frame() override
    {
        g_workDone += WorkMicroseconds;
        m_journal.push_back(m_name);
        if (asksAgain)
            QueueFramePass(this); // as a connection does with lines beyond its bound for one pass
    }
    void Shutdown() override
    {
        g_workDone += WorkMicroseconds;
        m_journal.push_back("gone:" + m_name);
    }

    bool IsBulk() const override { return bulk; }

    bool asksAgain = false;
    bool bulk = false; // crowd work: a game server that is still logging in

private:
    Journal& m_journal;
    std::string m_name;
};

class FairPasses : public testing::Test {
public:
    Worker* Make(const std::string& name) { return A_NEW Worker(journal, name); }

protected:
    void SetUp() override
    {
        ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind";
        ASSERT_TRUE(OpenFrameLoopWait());
        g_workDone = 0;
        SetFramePassSlice(SliceMicroseconds, WorkClock);
    }
    void TearDown() override
    {
        coretest::ResetProcessObjects();
        CloseFrameLoopWait();
        SetFramePassSlice(TervanPassSlice::DefaultMicroseconds);
    }


    // One pass; returns what it did. The wait after it does not sleep even when nothing is left.
    Journal Pass()
    {
        journal.clear();
        WakeFrameLoop();
        RunFramePass();
        return journal;
    }

    // Gives every object made so far its first visit in one pass, and starts the journal afresh.
    void FirstVisitsAtOnce()
    {
        SetFramePassSlice(TervanPassSlice::Unlimited);
        Pass();
        SetFramePassSlice(SliceMicroseconds, WorkClock);
        journal.clear();
    }

    Journal journal;
};

struct BystanderCase {
    const char* title;
    bool madeAfterTheKills; // the bystander is a new object, ready for its first visit
    void (*makeReady)(FairPasses& test, Worker*& bystander);
};

// 8,000 objects leave at once (their game servers went away): each must be shut down and deleted.
// An object that becomes ready behind them is served in the first slice, not after all of them, and
// the departures go on in their order, a slice at a time, until none is left.
TEST_F(FairPasses, EightThousandDeparturesDoNotHoldUpAReadyBystander)
{
    const BystanderCase cases[] = {
        {"asked for from another thread", false, [](FairPasses&, Worker*& bystander) { bystander->RequestPass(); }},
        {"queued by the loop's own thread", false, [](FairPasses&, Worker*& bystander) { QueueFramePass(bystander); }},
        {"a new object", true, [](FairPasses& test, Worker*& bystander) { bystander = test.Make("bystander"); }},
    };
    const int departing = 8000;
    for (const BystanderCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<Worker*> crowd;
        for (int i = 0; i < departing; ++i)
            crowd.push_back(Make("d" + std::to_string(i)));
        Worker* bystander = c.madeAfterTheKills ? nullptr : Make("bystander");
        FirstVisitsAtOnce();
        for (Worker* leaving : crowd)
            leaving->Kill();
        c.makeReady(*this, bystander);

        const Journal first = Pass();
        EXPECT_LE(first.size(), ObjectsPerSlice);
        ASSERT_FALSE(first.empty());
        int bystanderVisits = 0;
        for (const std::string& entry : first)
            bystanderVisits += entry == "bystander" ? 1 : 0;
        EXPECT_EQ(bystanderVisits, 1) << "the bystander waited behind the departures";

        // The rest leave in the order they died, one slice a pass.
        Journal departures;
        for (const std::string& entry : first)
            if (entry != "bystander")
                departures.push_back(entry);
        for (int pass = 0; pass < 2 * departing && g_registry.GetCount() > 1; ++pass) {
            const Journal done = Pass();
            ASSERT_LE(done.size(), ObjectsPerSlice);
            departures.insert(departures.end(), done.begin(), done.end());
        }
        ASSERT_EQ(departures.size(), static_cast<size_t>(departing));
        for (int i = 0; i < departing; ++i)
            ASSERT_EQ(departures[static_cast<size_t>(i)], "gone:d" + std::to_string(i));
        EXPECT_EQ(g_registry.GetCount(), 1u) << "only the bystander is left";

        coretest::ResetProcessObjects();
        journal.clear();
    }
}

// 8,000 objects become ready at once (a crowd arriving, each with its login to read: crowd work). A
// bystander whose line arrives while they wait is served in the next pass, in every pass that it is
// ready again, and not after all of them; the crowd is served in its order, each once, at least
// half a slice a pass.
TEST_F(FairPasses, BystanderReadyBehindACrowdIsServedInTheNextPassAndTheCrowdKeepsItsOrder)
{
    const int crowdSize = 8000;
    std::vector<Worker*> crowd;
    Journal expected;
    for (int i = 0; i < crowdSize; ++i) {
        crowd.push_back(Make("c" + std::to_string(i)));
        crowd.back()->bulk = true;
        expected.push_back("c" + std::to_string(i));
    }
    Worker* bystander = Make("bystander");
    FirstVisitsAtOnce();
    for (Worker* arriving : crowd)
        QueueFramePass(arriving);

    Journal crowdServed = Pass();
    ASSERT_EQ(crowdServed.size(), ObjectsPerSlice);
    for (int pass = 0; pass < crowdSize && crowdServed.size() < expected.size(); ++pass) {
        QueueFramePass(bystander); // its next line came during the wait
        const Journal done = Pass();
        ASSERT_LE(done.size(), ObjectsPerSlice);
        unsigned crowdInPass = 0;
        int bystanderVisits = 0;
        for (const std::string& entry : done) {
            if (entry == "bystander") {
                ++bystanderVisits;
            } else {
                crowdServed.push_back(entry);
                ++crowdInPass;
            }
        }
        ASSERT_EQ(bystanderVisits, 1) << "pass " << pass << ": the bystander waited behind the crowd";
        ASSERT_GE(crowdInPass, ObjectsPerSlice / 2) << "pass " << pass << ": the crowd was held up";
    }
    EXPECT_EQ(crowdServed, expected);
}

// Objects that always ask for another pass (a peer with more lines than one pass takes) go to the
// back of the queue: every object that was waiting is served once before any is served twice, and
// no pass serves more than its slice. The pass histogram counts every pass.
TEST_F(FairPasses, EveryWaitingObjectIsServedOnceBeforeAnyIsServedTwice)
{
    std::vector<std::string> greedy;
    Journal expected;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "o" + std::to_string(i);
        Worker* object = Make(name);
        object->asksAgain = i % 5 == 0;
        if (object->asksAgain)
            greedy.push_back(name);
        expected.push_back(name); // the first round: in the order they became ready
    }
    for (int round = 0; round < 6; ++round)
        expected.insert(expected.end(), greedy.begin(), greedy.end());

    const std::uint64_t passesBefore = GetFramePassTimes().Count();
    Journal served;
    int passes = 0;
    while (served.size() < expected.size()) {
        const Journal done = Pass();
        ++passes;
        ASSERT_FALSE(done.empty()) << "a pass with work waiting served nothing";
        ASSERT_LE(done.size(), ObjectsPerSlice);
        served.insert(served.end(), done.begin(), done.end());
    }
    served.resize(expected.size());
    EXPECT_EQ(served, expected);
    EXPECT_EQ(GetFramePassTimes().Count() - passesBefore, static_cast<std::uint64_t>(passes));
}

// A pass never serves one object twice, even with slice to spare: what an object asks for during
// its visit waits for the next pass, behind what was waiting, and after a look at the sockets.
TEST_F(FairPasses, APassServesAnObjectOnceAndItsNewRequestWaitsForTheNextPass)
{
    SetFramePassSlice(TervanPassSlice::Unlimited);
    Worker* again = Make("again");
    again->asksAgain = true;
    Make("once");
    EXPECT_EQ(Pass(), (Journal{"again", "once"}));
    EXPECT_EQ(Pass(), (Journal{"again"}));
    Make("new");
    EXPECT_EQ(Pass(), (Journal{"again", "new"}));
}

// Dead objects and ready ones take turns while both wait, so neither kind can hold up the other.
TEST_F(FairPasses, DeparturesAndReadyObjectsTakeTurns)
{
    std::vector<Worker*> leaving;
    std::vector<Worker*> staying;
    for (int i = 0; i < 4; ++i) {
        leaving.push_back(Make("d" + std::to_string(i)));
        staying.push_back(Make("r" + std::to_string(i)));
    }
    FirstVisitsAtOnce();
    for (Worker* object : leaving)
        object->Kill();
    for (Worker* object : staying)
        QueueFramePass(object);

    SetFramePassSlice(TervanPassSlice::Unlimited);
    const Journal done = Pass();
    ASSERT_EQ(done.size(), 8u);
    int departuresInARow = 0;
    int visitsInARow = 0;
    for (const std::string& entry : done) {
        const bool departure = entry.compare(0, 5, "gone:") == 0;
        departuresInARow = departure ? departuresInARow + 1 : 0;
        visitsInARow = departure ? 0 : visitsInARow + 1;
        EXPECT_LE(departuresInARow, 1) << "in " << testing::PrintToString(done);
        EXPECT_LE(visitsInARow, 1) << "in " << testing::PrintToString(done);
    }
}

} // namespace
