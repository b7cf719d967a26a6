// Tests of the frame loop: registry order, removal of dead objects, shutdown, and the frame clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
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
#include "tervanpassslice.h"
#include "tervansocketwatch.h"
#include "tervantimerheap.h"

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
        for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object))
            names.push_back(static_cast<StandIn*>(object)->Name());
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
        EXPECT_EQ(g_registry.GetCount(), survivors.size());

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
    EXPECT_EQ(g_registry.First(), nullptr);
}

// A walk over every object spread across several passes (the status snapshot's) keeps its place while
// objects leave: the cursor moves on from one that is deleted under it, and objects added while it
// stands on one are reached; one past the end stays there. Shutting everything down ends the walk.
TEST_F(FrameLoop, RegistryCursorMovesOnFromObjectsThatLeaveAndReachesNewOnes)
{
    const struct {
        const char* title;
        int standOn;                    // index among a..e that the cursor stands on
        std::set<int> leaving;          // deleted while it stands there
        std::vector<std::string> walk;  // from there to the end, after "new" is added
    } cases[] = {
        {"another object leaves", 1, {3}, {"b", "c", "e", "new"}},
        {"its object leaves", 1, {1}, {"c", "d", "e", "new"}},
        {"its object and the next leave", 1, {1, 2}, {"d", "e", "new"}},
        {"the first leaves under it", 0, {0}, {"b", "c", "d", "e", "new"}},
        {"the last leaves under it", 4, {4}, {}},
        {"every object leaves", 2, {0, 1, 2, 3, 4}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<StandIn*> objects;
        for (const char* name : {"a", "b", "c", "d", "e"})
            objects.push_back(Make(name));
        TervanRegistryCursor cursor(g_registry);
        cursor.MoveToFirst();
        for (int i = 0; i < c.standOn; ++i)
            cursor.MoveToNext();
        for (int i : c.leaving)
            A_DELETE(objects[i]);
        Make("new");
        std::vector<std::string> walk;
        for (; cursor.Get(); cursor.MoveToNext())
            walk.push_back(static_cast<StandIn*>(cursor.Get())->Name());
        EXPECT_EQ(walk, c.walk);

        cursor.MoveToFirst();
        ShutdownAllObjects();
        EXPECT_EQ(cursor.Get(), nullptr);
    }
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

// With the wait open, a pass visits only what needs it and then waits for sockets, timers or a wake-up.
// These passes have no slice, so that what one pass serves does not depend on the machine's load
// (test_fairpasses.cpp has the slices).
class FrameLoopWait : public FrameLoop {
protected:
    void SetUp() override
    {
        FrameLoop::SetUp();
        ASSERT_TRUE(OpenFrameLoopWait());
        SetFramePassSlice(TervanPassSlice::Unlimited);
    }
    void TearDown() override
    {
        FrameLoop::TearDown();
        CloseFrameLoopWait();
        SetFramePassSlice(TervanPassSlice::DefaultMicroseconds);
    }
};

// A stand-in with a timer of its own that records the frame time of each of its passes.
class TimedStandIn : public StandIn {
public:
    TimedStandIn(Journal& journal, std::string name, float due)
        : StandIn(journal, std::move(name))
        , due(due)
    {
    }
    float GetSecondsUntilDue() const override { return due; }
    void Frame() override
    {
        StandIn::Frame();
        frameTimes.push_back(g_frameManager ? g_frameManager->GetFrameTime() : -1.0f);
    }

    float due;
    std::vector<float> frameTimes;
};

TEST_F(FrameLoopWait, AnObjectIsVisitedInItsFirstPassAndThenOnlyWhenItsTimerIsDue)
{
    g_frameManager = A_NEW TervanFrameManager();
    TimedStandIn* soon = A_NEW TimedStandIn(journal, "soon", 0.05f);
    A_NEW TimedStandIn(journal, "idle", TervanBase::NoTimer);

    RunFramePass(); // first pass: everyone; then the wait lasts until "soon" is due
    EXPECT_EQ(journal, (Journal{"frame:soon", "frame:idle"}));
    journal.clear();
    soon->due = TervanBase::NoTimer;
    RunFramePass();
    EXPECT_EQ(journal, (Journal{"frame:soon"})) << "the idle object has nothing due and is left alone";
    ASSERT_EQ(soon->frameTimes.size(), 2u);
    EXPECT_EQ(soon->frameTimes[0], 0.0f) << "a first pass has no time behind it";
    EXPECT_GE(soon->frameTimes[1], 0.05f) << "frame time is the time since the object's own last pass";
}

TEST_F(FrameLoopWait, RequestPassFromAnotherThreadWakesTheWaitAndVisitsThatObject)
{
    StandIn* asked = Make("asked");
    Make("other");
    RunFramePass();
    journal.clear();

    std::thread worker([asked] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        asked->RequestPass();
    });
    // Nothing is due: only the request can end this wait before its one-second safety limit.
    for (int pass = 0; pass < 50 && journal.empty(); ++pass)
        RunFramePass();
    worker.join();
    EXPECT_EQ(journal, (Journal{"frame:asked"}));
}

TEST_F(FrameLoopWait, DeadObjectsAreRemovedInTheNextPassWithoutWaiting)
{
    Make("a")->killOnFrame = true;
    Make("b");
    RunFramePass();
    journal.clear();
    RunFramePass();
    EXPECT_EQ(journal, (Journal{"shutdown:a", "delete:a"}));
    EXPECT_EQ(RegisteredNames(), (std::vector<std::string>{"b"}));
}

TEST_F(FrameLoopWait, DataOnAWatchedSocketVisitsItsOwner)
{
    aSocketTCP listener(aSocketBase::ModePolled);
    unsigned short port = 0;
    for (unsigned short candidate = 31000; candidate < 31400 && port == 0; ++candidate) {
        if (listener.Listen(aSocketAddress(aString("127.0.0.1"), candidate)))
            port = candidate;
        listener.TakeLastError();
    }
    ASSERT_NE(port, 0);
    StandIn* owner = Make("owner");
    Make("bystander");
    TervanSocketWatch watch(owner);
    watch.Attach(&listener);
    RunFramePass();
    journal.clear();

    aSocketTCP client(aSocketBase::ModePolled);
    ASSERT_TRUE(client.Connect(aSocketAddress(aString("127.0.0.1"), port)));
    for (int pass = 0; pass < 50 && journal.empty(); ++pass)
        RunFramePass();
    EXPECT_EQ(journal, (Journal{"frame:owner"}));
    EXPECT_TRUE(watch.TakeReadable());
    EXPECT_FALSE(watch.TakeReadable()) << "readiness is taken once";
    watch.Detach();
}

// The loop's cost follows what is ready: among many idle objects, a pass after one request visits
// that object alone (counted, not timed).
TEST_F(FrameLoopWait, APassWithOneReadyObjectAmongTenThousandVisitsOne)
{
    std::vector<StandIn*> objects;
    for (int i = 0; i < 10000; ++i)
        objects.push_back(Make("o" + std::to_string(i)));
    RunFramePass(); // every new object has its first pass
    journal.clear();

    objects[4321]->RequestPass();
    const unsigned long long before = GetFrameVisitCount();
    RunFramePass();
    EXPECT_EQ(GetFrameVisitCount() - before, 1u);
    EXPECT_EQ(journal, (Journal{"frame:o4321"}));
}

// A wait that fails returns at once: the loop says so once and keeps serving what is ready.
TEST_F(FrameLoopWait, AFailedWaitIsLoggedOnceAndThePassesGoOn)
{
    StandIn* asked = Make("asked");
    RunFramePass();
    journal.clear();
    testing::internal::CaptureStdout();
    SetFrameLoopWaitFailureForTesting(true);
    for (int pass = 0; pass < 3; ++pass) {
        asked->RequestPass();
        RunFramePass();
    }
    SetFrameLoopWaitFailureForTesting(false);
    const std::vector<std::string> log = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    EXPECT_EQ(journal, (Journal{"frame:asked", "frame:asked", "frame:asked"}));
    EXPECT_EQ(log, std::vector<std::string>{"Error: Waiting for sockets failed; trying again every 50 ms"});
}

// The heap against a plain model: random sets, moves and cancels; the top is always the earliest.
// A signal or another thread may wake the loop while it closes its wait at shutdown: the wake-up must
// never reach a wait object that is already deleted (the sanitizer runs see it if it does).
TEST_F(FrameLoop, WakeUpsFromAnotherThreadWhileTheWaitClosesNeverTouchAFreedWait)
{
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        while (!stop.load())
            WakeFrameLoop();
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(OpenFrameLoopWait());
        RunFramePass();
        CloseFrameLoopWait();
    }
    stop = true;
    waker.join();
    EXPECT_FALSE(IsFrameLoopWaitOpen());
}

TEST(TimerHeap, TopIsAlwaysTheEarliestTimerThroughSetsMovesAndCancels)
{
    struct Timed : TervanBase {
        void Shutdown() override {}
    };
    std::vector<std::unique_ptr<Timed>> objects;
    for (int i = 0; i < 64; ++i)
        objects.push_back(std::make_unique<Timed>());
    TervanTimerHeap heap;
    std::map<TervanBase*, long long> model;
    std::mt19937 random(7);
    for (int step = 0; step < 5000; ++step) {
        TervanBase* object = objects[random() % objects.size()].get();
        if (random() % 4 == 0) {
            heap.Cancel(object);
            model.erase(object);
        } else {
            const long long due = static_cast<long long>(random() % 1000);
            heap.Set(object, due);
            model[object] = due;
        }
        ASSERT_EQ(heap.GetCount(), model.size());
        long long earliest = TervanTimerHeap::NeverDue;
        for (const auto& entry : model)
            earliest = std::min(earliest, entry.second);
        ASSERT_EQ(heap.TopDue(), earliest);
        if (heap.Top()) {
            ASSERT_EQ(model[heap.Top()], earliest);
        }
    }
    heap.Clear();
    for (auto& object : objects)
        g_registry.Remove(object.get()); // objects built outside the loop's care
}

} // namespace
