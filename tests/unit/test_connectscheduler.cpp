// Tests of the connect scheduler: at most its bound of connect workers run at once, the others start
// in the order they came as slots free, a waiting worker that is let go never runs, and a worker
// whose thread is refused is reported as a failed connect at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "athread.h"
#include "tervanconnectscheduler.h"
#include "tervanconnectworker.h"

namespace {

// Polls for a state with a generous limit, so a fault shows as a failure rather than a hang.
template <typename Condition>
bool WaitFor(Condition condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// What the workers of one test share: who is inside its connect now, the most that ever were, the
// order in which they entered, and a gate per worker that holds it there.
struct Board {
    explicit Board(unsigned workers)
        : gates(workers)
    {
        for (auto& gate : gates)
            gate = true;
    }
    std::atomic<unsigned> inside{0};
    std::atomic<unsigned> mostInside{0};
    std::mutex lock;
    std::vector<unsigned> entered;
    std::vector<std::atomic<bool>> gates;

    std::vector<unsigned> Entered()
    {
        std::lock_guard<std::mutex> guard(lock);
        return entered;
    }
};

// A worker that connects nowhere: it enters, waits at its gate and reports a failure (with
// `endError` on its socket: 10060 is a connect that ran out of time).
class HeldWorker : public TervanConnectWorker {
public:
    HeldWorker(Client* client, unsigned number, std::shared_ptr<Board> board, unsigned short port = 1,
               int endError = aSocketRefused)
        : TervanConnectWorker(client, aString("127.0.0.1"), port)
        , m_number(number)
        , m_board(std::move(board))
        , m_endError(endError)
    {
    }

protected:
    int Run(int) override
    {
        unsigned now = ++m_board->inside;
        unsigned most = m_board->mostInside.load();
        while (now > most && !m_board->mostInside.compare_exchange_weak(most, now)) {
        }
        {
            std::lock_guard<std::mutex> guard(m_board->lock);
            m_board->entered.push_back(m_number);
        }
        WaitFor([this] { return !m_board->gates[m_number].load(); });
        --m_board->inside;
        GetSocket()->GiveUp(m_endError);
        return -1;
    }

private:
    unsigned m_number;
    std::shared_ptr<Board> m_board;
    int m_endError;
};

struct CountingClient : TervanConnectWorker::Client {
    std::atomic<int> failed{0};
    std::atomic<int> connected{0};
    void OnConnectFinished(int report) override { (report > 0 ? connected : failed)++; }
};

class ConnectScheduler : public testing::Test {
protected:
    void TearDown() override
    {
        aThreadSetCreateFailureForTesting(false);
        for (auto& gate : board->gates)
            gate = false;
        for (TervanConnectWorker* worker : workers)
            TervanConnectWorker::Release(worker);
        TervanConnectWorker::ReapReleasedWithin(20000);
        EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 0u);
    }

    void MakeWorkers(unsigned count)
    {
        board = std::make_shared<Board>(count);
        for (unsigned i = 0; i < count; ++i)
            workers.push_back(A_NEW HeldWorker(&client, i, board));
    }

    // Schedulers outlive the workers handed to them: TearDown lets the workers go first.
    TervanConnectScheduler& MakeScheduler(unsigned bound)
    {
        schedulers.push_back(std::make_unique<TervanConnectScheduler>(bound));
        return *schedulers.back();
    }

    // The first `together` workers start at once, so their threads may enter in any order; every
    // later one starts alone, when a slot frees.
    bool Entered(const std::vector<unsigned>& expected, size_t together = 1)
    {
        return WaitFor([&] {
            std::vector<unsigned> entered = board->Entered();
            if (entered.size() >= together)
                std::sort(entered.begin(), entered.begin() + static_cast<std::ptrdiff_t>(together));
            return entered == expected;
        });
    }

    std::vector<std::unique_ptr<TervanConnectScheduler>> schedulers;
    CountingClient client;
    std::shared_ptr<Board> board = std::make_shared<Board>(0);
    std::vector<TervanConnectWorker*> workers;
};

TEST_F(ConnectScheduler, AtMostTheBoundRunAndTheOthersStartInTheOrderTheyCameAsSlotsFree)
{
    TervanConnectScheduler& scheduler = MakeScheduler(2);
    MakeWorkers(6);
    for (TervanConnectWorker* worker : workers)
        scheduler.Submit(worker);
    ASSERT_TRUE(Entered({0, 1}, 2));
    EXPECT_EQ(scheduler.GetRunningCount(), 2u);
    EXPECT_EQ(scheduler.GetWaitingCount(), 4u);

    // Each worker let go frees one slot, which goes to the first that waits.
    const struct {
        unsigned finish;
        std::vector<unsigned> entered;
    } steps[] = {{1, {0, 1, 2}}, {0, {0, 1, 2, 3}}, {3, {0, 1, 2, 3, 4}}, {2, {0, 1, 2, 3, 4, 5}}};
    for (const auto& step : steps) {
        SCOPED_TRACE("worker " + std::to_string(step.finish) + " ends");
        board->gates[step.finish] = false;
        ASSERT_TRUE(Entered(step.entered, 2));
    }
    for (auto& gate : board->gates)
        gate = false;
    ASSERT_TRUE(WaitFor([&] { return client.failed.load() == 6; }));
    ASSERT_TRUE(WaitFor([&] { return scheduler.GetRunningCount() == 0; }));
    EXPECT_EQ(board->mostInside.load(), 2u);
    EXPECT_EQ(scheduler.GetWaitingCount(), 0u);
}

TEST_F(ConnectScheduler, WaitingWorkerThatIsLetGoNeverRunsAndTheNextTakesItsTurn)
{
    TervanConnectScheduler& scheduler = MakeScheduler(1);
    MakeWorkers(3);
    for (TervanConnectWorker* worker : workers)
        scheduler.Submit(worker);
    ASSERT_TRUE(Entered({0}));

    TervanConnectWorker::Release(workers[1]); // a game server that left while its connect waited
    workers.erase(workers.begin() + 1);
    EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 0u) << "a worker that never ran was kept";
    EXPECT_EQ(scheduler.GetWaitingCount(), 1u);

    board->gates[0] = false;
    ASSERT_TRUE(Entered({0, 2}));
    board->gates[2] = false;
    ASSERT_TRUE(WaitFor([&] { return client.failed.load() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return scheduler.GetRunningCount() == 0; }));
    EXPECT_EQ(board->Entered(), (std::vector<unsigned>{0, 2}));
}

// A worker let go while its thread still runs (held in a name look-up that does not end) gives its
// slot to the next that waits at once; such threads count against a bound of their own, so look-ups
// that hang can neither hold every slot nor make threads without end.
TEST_F(ConnectScheduler, RunningWorkerThatIsLetGoFreesItsSlotAndAbandonedThreadsAreBounded)
{
    TervanConnectScheduler& scheduler = MakeScheduler(2);
    MakeWorkers(4);
    std::vector<TervanConnectWorker*> held(workers.begin(), workers.end());
    for (TervanConnectWorker* worker : held)
        scheduler.Submit(worker);
    ASSERT_TRUE(Entered({0, 1}, 2));

    TervanConnectWorker::Release(held[0]);
    workers.erase(std::find(workers.begin(), workers.end(), held[0]));
    ASSERT_TRUE(Entered({0, 1, 2}, 2)) << "the abandoned worker kept its slot";
    EXPECT_EQ(scheduler.GetAbandonedCount(), 1u);

    TervanConnectWorker::Release(held[1]);
    workers.erase(std::find(workers.begin(), workers.end(), held[1]));
    EXPECT_EQ(scheduler.GetAbandonedCount(), 2u);
    EXPECT_EQ(scheduler.GetWaitingCount(), 1u) << "a third thread started beside two abandoned ones";

    board->gates[0] = false; // one look-up ends at last
    ASSERT_TRUE(Entered({0, 1, 2, 3}, 2));
    ASSERT_TRUE(WaitFor([&] { return scheduler.GetAbandonedCount() == 1; }));
    EXPECT_EQ(client.failed.load(), 0) << "a released worker's end was reported";
}

// A refused thread is told to the client as a failed connect on the spot, at submission or when a
// slot frees for a waiting worker; its slot is not held, so the next one still runs.
TEST_F(ConnectScheduler, RefusedThreadIsReportedAsAFailedConnectAtOnceAndHoldsNoSlot)
{
    TervanConnectScheduler& scheduler = MakeScheduler(1);
    MakeWorkers(3);
    scheduler.Submit(workers[0]);
    ASSERT_TRUE(Entered({0}));
    scheduler.Submit(workers[1]);
    scheduler.Submit(workers[2]);

    aThreadSetCreateFailureForTesting(true);
    TervanConnectWorker* refusedAtOnce = A_NEW HeldWorker(&client, 0, board);
    workers.push_back(refusedAtOnce);
    TervanConnectScheduler& idle = MakeScheduler(1);
    idle.Submit(refusedAtOnce);
    EXPECT_EQ(client.failed.load(), 1) << "the refusal was not reported during the submission";
    EXPECT_EQ(idle.GetRunningCount(), 0u);

    board->gates[0] = false; // the slot frees while threads are refused: worker 1 fails, then 2
    ASSERT_TRUE(WaitFor([&] { return client.failed.load() == 4; }));
    EXPECT_EQ(scheduler.GetRunningCount(), 0u);
    EXPECT_EQ(scheduler.GetWaitingCount(), 0u);
    EXPECT_EQ(board->Entered(), (std::vector<unsigned>{0}));

    aThreadSetCreateFailureForTesting(false);
    TervanConnectWorker* later = A_NEW HeldWorker(&client, 1, board);
    workers.push_back(later);
    board->gates[1] = false;
    scheduler.Submit(later);
    ASSERT_TRUE(WaitFor([&] { return client.failed.load() == 5; }));
    EXPECT_EQ(board->Entered(), (std::vector<unsigned>{0, 1}));
}

// A server that let a connect run out of time does not answer the ones that wait for it either:
// they fail at once (10060) instead of each waiting for a slot and a time-out of its own, and so do
// those handed in for it a moment later, so their connections move on to a backup without queueing
// behind the dead server. Workers for another server, and for the same server after a refusal, wait
// and run as before.
TEST_F(ConnectScheduler, WorkersForAServerThatRanOutOfTimeFailAtOnceOthersRun)
{
    const unsigned short dead = 1, backup = 2;
    TervanConnectScheduler& scheduler = MakeScheduler(1);
    board = std::make_shared<Board>(6);
    const struct {
        unsigned short port;
        int endError;
    } plan[] = {{dead, aSocketTimedOut}, {dead, aSocketTimedOut}, {backup, aSocketRefused},
                {dead, aSocketTimedOut}, {backup, aSocketRefused}};
    for (unsigned i = 0; i < 5; ++i)
        workers.push_back(A_NEW HeldWorker(&client, i, board, plan[i].port, plan[i].endError));
    for (TervanConnectWorker* worker : workers)
        scheduler.Submit(worker);
    ASSERT_TRUE(Entered({0}));

    board->gates[0] = false; // worker 0's connect runs out of time: 1 and 3 fail without running
    ASSERT_TRUE(Entered({0, 2}));
    ASSERT_TRUE(WaitFor([&] { return client.failed.load() == 3; }));
    EXPECT_EQ(workers[1]->GetSocket()->TakeLastError(), aSocketTimedOut);
    EXPECT_EQ(workers[3]->GetSocket()->TakeLastError(), aSocketTimedOut);
    EXPECT_EQ(scheduler.GetWaitingCount(), 1u) << "the worker for the backup was not kept waiting";

    TervanConnectWorker* lateForTheDead = A_NEW HeldWorker(&client, 5, board, dead, aSocketTimedOut);
    workers.push_back(lateForTheDead);
    scheduler.Submit(lateForTheDead);
    EXPECT_EQ(client.failed.load(), 4) << "a connect handed in for the silent server was queued";

    board->gates[2] = false; // a refusal marks nothing: worker 4, for the same server, still runs
    ASSERT_TRUE(Entered({0, 2, 4}));
    board->gates[4] = false;
    ASSERT_TRUE(WaitFor([&] { return client.failed.load() == 6; }));
    EXPECT_EQ(board->Entered(), (std::vector<unsigned>{0, 2, 4}));
}

} // namespace
