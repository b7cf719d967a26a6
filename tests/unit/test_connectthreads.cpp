// Tests of what crosses into connect threads: each worker reads only its own copy of the host text,
// and a worker whose thread is refused is acted on at once, not at the next keep-alive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "astringarray.h"
#include "relayfixture.h"
#include "tervanconnectscheduler.h"
#include "tervanconnectworker.h"

namespace {

using Lines = std::vector<std::string>;

struct CountingClient : TervanConnectWorker::Client {
    std::atomic<int> reports{0};
    void OnConnectFinished(int) override { ++reports; }
};

// A host name among the backup servers reaches every connect worker of a chat drop. The base
// library's strings share one record, with a plain reference count, among all their plain copies:
// a worker holding such a copy changes that count on its own thread (the address look-up copies the
// name) while the relay thread copies the entry too. Each worker must hold a copy of its own; under
// ThreadSanitizer a shared record shows as a race besides.
TEST(ConnectWorkerThreads, HostFromTheBackupServersIsCopiedForEachWorkerAndSharedWithNone)
{
    aStringArray backups;
    backups.Add(aString("localhost")); // a name, so that each worker looks it up
    const unsigned short port = relaytest::UnusedPort();
    ASSERT_NE(port, 0);
    const int referencesBefore = backups.Get(0).GetData()->GetRefCount() - 1; // less Get's own copy

    const int workerCount = 48;
    TervanConnectScheduler scheduler(workerCount);
    CountingClient client;
    std::vector<TervanConnectWorker*> workers;
    for (int i = 0; i < workerCount; ++i)
        workers.push_back(A_NEW TervanConnectWorker(&client, backups.Get(0), port));
    EXPECT_EQ(backups.Get(0).GetData()->GetRefCount() - 1, referencesBefore)
        << "workers share the storage of the settings' entry";
    for (TervanConnectWorker* worker : workers) {
        EXPECT_EQ(worker->GetHost(), "localhost");
        scheduler.Submit(worker);
    }

    // Meanwhile the relay thread goes on using the entry, as log lines and the next choice do.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (client.reports.load() < workerCount && std::chrono::steady_clock::now() < limit) {
        aString copy = backups.Get(0);
        aString another = copy;
        another = aString();
    }
    EXPECT_EQ(client.reports.load(), workerCount) << "not every worker ended within 60 s";
    for (TervanConnectWorker* worker : workers)
        TervanConnectWorker::Release(worker);
    TervanConnectWorker::ReapReleasedWithin(20000);
    EXPECT_EQ(TervanConnectWorker::GetReleasedCount(), 0u);
    EXPECT_EQ(backups.Get(0).GetData()->GetRefCount() - 1, referencesBefore);
    EXPECT_EQ(std::string(backups.Get(0).GetBuffer()), "localhost");
}

// With the frame loop's wait open a connection gets a pass only when it asks for one, a socket of
// its is ready or a timer is due. A reconnect attempt is made late in a pass, after the step that
// acts on connect results; a refused connect thread must still be a failed connect at once (logged,
// retried after the usual delay) rather than when the 150-second keep-alive timer comes round.
class ConnectStartFailure : public relaytest::RelayTest {
protected:
    void TearDown() override
    {
        RelayTest::TearDown();
        CloseFrameLoopWait();
    }
};

TEST_F(ConnectStartFailure, RefusedThreadOfAReconnectIsLoggedAsAFailedConnectInThePassAfterTheAttempt)
{
    const unsigned short refusing = relaytest::UnusedPort();
    ASSERT_NE(refusing, 0);
    relaytest::GameServer game = ConnectGameServer(refusing);
    ASSERT_TRUE(game.connection);
    TervanConnection* connection = game.connection;
    auto waitingToReconnect = [connection] {
        return !connection->HasChatServerSocket() && connection->GetReconnectCountdown() == 15.0f;
    };
    game.peer->SendText(relaytest::LoginLines);
    ASSERT_TRUE(PumpUntil(waitingToReconnect));
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Unable to connect to WOL; Error: 10061; Reconnecting in 15 second(s)..."});
    Advance(1.0f, 15); // the delay is now exactly 0: the attempt comes with the next pass

    aThreadSetCreateFailureForTesting(true);
    ASSERT_TRUE(OpenFrameLoopWait());
    // The attempt comes once a millisecond of wall time has passed (passes that are due do not wait);
    // its failure must follow in the next few passes, each of which waits at most a second, long
    // before 150 s.
    ASSERT_TRUE(PumpUntil([connection] { return connection->HasChatServerSocket(); }));
    EXPECT_TRUE(PumpUntil(waitingToReconnect, 5)) << "the failed start waited for a timer";
    EXPECT_EQ(TakeLog(), (Lines{"[Alice] Attempting to reconnect to WOL...",
                                "[Alice] Unable to connect to WOL; Error: -1; Reconnecting in 15 second(s)..."}));
}

} // namespace
