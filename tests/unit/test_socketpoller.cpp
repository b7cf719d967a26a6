// Tests of the readiness wait over real loopback sockets: readable, writable, time-out, wake-up, forget.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "amemory.h"
#include "asocket.h"
#include "asocketpoller.h"

namespace {

using namespace std::chrono_literals;

// Accept() returns a raw pointer that the test has to release. With this deleter the unique_ptr
// does so through A_DELETE, also when a failed ASSERT leaves the test early.
struct TrackedSocketDeleter {
    void operator()(aSocketTCP* socket) const { A_DELETE(socket); }
};
using OwnedSocket = std::unique_ptr<aSocketTCP, TrackedSocketDeleter>;

// A connected pair on loopback: the client end and the accepted end, both polled.
class LoopbackPair : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wait.IsValid());
        static std::mt19937 random(std::random_device{}());
        // A candidate lies between 20000 and 49999. The port stays 0 until a Listen succeeds,
        // which ends the loop; a port still 0 after 200 tries fails the set-up.
        for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
            unsigned short candidate = static_cast<unsigned short>(20000 + random() % 30000);
            if (listener.Listen(aSocketAddress(aString("127.0.0.1"), candidate)))
                port = candidate;
            listener.TakeLastError();
        }
        ASSERT_NE(port, 0) << "no free port";
    }

    void Connect()
    {
        ASSERT_TRUE(client.Connect(aSocketAddress(aString("127.0.0.1"), port)));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The listener is polled, so Accept can come back with nothing while the connection is
        // still under way. It is asked again every millisecond, for at most 10 s.
        while (!accepted && std::chrono::steady_clock::now() < deadline) {
            accepted.reset(listener.Accept(aSocketBase::ModePolled));
            if (!accepted)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(accepted) << "no connection accepted";
    }

    // The contexts that the next wait reports as readable (or writable), waiting up to 10 s for one.
    std::set<void*> WaitFor(bool writable, int timeout = 10000)
    {
        // A set makes the comparison independent of the order of the events. An event that is
        // ready in the other direction alone is left out, so the result can be empty though the
        // wait counted something.
        std::set<void*> reported;
        int count = wait.Wait(timeout);
        for (int i = 0; i < count; ++i) {
            const aSocketPoller::Event& event = wait.GetEvent(i);
            if (writable ? event.writable : event.readable)
                reported.insert(event.context);
        }
        return reported;
    }

    // Declared before the sockets and therefore destroyed after them: they close while the poller
    // still exists.
    aSocketPoller wait;
    aSocketTCP listener{aSocketBase::ModePolled};
    aSocketTCP client{aSocketBase::ModePolled};
    OwnedSocket accepted;
    unsigned short port = 0;
    int error = aSocketErrorNone;
    // The addresses of these tags serve as the contexts; their values play no part.
    int listenerTag = 1, serverTag = 2, clientTag = 3;
};

TEST_F(LoopbackPair, ListenerIsReadableWhenSomebodyConnectsAndSocketWhenDataArrives)
{
    ASSERT_TRUE(wait.Watch(listener.GetHandle(), &listenerTag, true, false, error));
    EXPECT_EQ(wait.Wait(0), 0) << "nothing is ready before anyone connects";

    ASSERT_TRUE(client.Connect(aSocketAddress(aString("127.0.0.1"), port)));
    EXPECT_EQ(WaitFor(false), std::set<void*>{&listenerTag});
    // Taking the one pending connection quietens the listener. It stays watched, so otherwise the
    // zero-time wait below could report it.
    accepted.reset(listener.Accept(aSocketBase::ModePolled));
    ASSERT_TRUE(accepted);

    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, false, error));
    EXPECT_EQ(wait.Wait(0), 0) << "a silent connection is not reported";
    ASSERT_TRUE(client.Send("hello\n", 6));
    EXPECT_EQ(WaitFor(false), std::set<void*>{&serverTag});

    char buffer[16];
    // The buffer has room for all six bytes, so nothing is left over that could make the socket
    // readable for the next wait.
    EXPECT_EQ(accepted->ReceiveNow(buffer, sizeof(buffer)), 6);
    EXPECT_EQ(wait.Wait(0), 0) << "once read, the socket is quiet again";

    client.Close();
    EXPECT_EQ(WaitFor(false), std::set<void*>{&serverTag}) << "the peer's close counts as readable";
    EXPECT_EQ(accepted->ReceiveNow(buffer, sizeof(buffer)), 0);
}

TEST_F(LoopbackPair, WritableIsReportedOnlyWhileAskedFor)
{
    Connect();
    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, false, error));
    EXPECT_EQ(wait.Wait(0), 0);

    // A second Watch on the same handle changes its registration instead of adding another: after
    // three calls the watched count below is still 1.
    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, true, error));
    // A fresh connection has room in its send buffer, so it is writable without the peer doing
    // anything.
    EXPECT_EQ(WaitFor(true), std::set<void*>{&serverTag});

    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, false, error));
    EXPECT_EQ(wait.Wait(0), 0);
    EXPECT_EQ(wait.GetWatchedCount(), 1u);
}

TEST_F(LoopbackPair, SocketThatWantsNothingIsNotReportedEvenWhenItsPeerHasGone)
{
    Connect();
    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, false, false, error));
    ASSERT_TRUE(client.Send("data", 4));
    client.Close();
    // The 200 ms give the data and the close time to cross loopback, so a 0 means that they were
    // held back and not merely late.
    EXPECT_EQ(wait.Wait(200), 0) << "a connection that holds back its reads must not be woken by its peer";

    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, false, error));
    EXPECT_EQ(WaitFor(false), std::set<void*>{&serverTag}) << "asked again, the waiting data is reported";
}

// Under Wine, the wait marks a set-aside entry without counting it: a reader that stops at the count
// never reached the ready socket registered after it (a game server starved behind a paused link).
TEST_F(LoopbackPair, SocketSetAsideBeforeAReadyOneDoesNotHideIt)
{
    Connect();
    // The order of these two calls is the point of the test: the socket that wants nothing must be
    // registered before the one that becomes ready.
    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, false, false, error));
    ASSERT_TRUE(wait.Watch(client.GetHandle(), &clientTag, true, false, error));
    ASSERT_TRUE(client.Send("held back", 9));
    ASSERT_TRUE(accepted->Send("y", 1));
    EXPECT_EQ(WaitFor(false), std::set<void*>{&clientTag});
    char buffer[4];
    EXPECT_EQ(client.ReceiveNow(buffer, sizeof(buffer)), 1);
    EXPECT_EQ(wait.Wait(0), 0) << "the set-aside socket is still not reported";
}

TEST_F(LoopbackPair, ForgottenSocketIsNeverReported)
{
    Connect();
    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, false, error));
    ASSERT_TRUE(wait.Watch(client.GetHandle(), &clientTag, true, false, error));
    wait.Forget(accepted->GetHandle());
    EXPECT_EQ(wait.GetWatchedCount(), 1u);
    // Both ends get a byte to read, so the forgotten socket would show up in the result if it were
    // still watched.
    ASSERT_TRUE(client.Send("x", 1));
    ASSERT_TRUE(accepted->Send("y", 1));
    EXPECT_EQ(WaitFor(false), std::set<void*>{&clientTag});
}

TEST_F(LoopbackPair, TimeOutWithNothingReadyReportsNothing)
{
    Connect();
    ASSERT_TRUE(wait.Watch(accepted->GetHandle(), &serverTag, true, false, error));
    EXPECT_EQ(wait.Wait(30), 0);
}

TEST(SocketPollerWake, WakeFromAnotherThreadEndsAWaitWithoutLimit)
{
    aSocketPoller wait;
    ASSERT_TRUE(wait.IsValid());
    std::thread waker([&wait] {
        // The pause lets the main thread enter its wait first, so that the wake-up normally meets
        // a wait in progress. The wait then returns 0, because a wake-up is not counted as an
        // event.
        std::this_thread::sleep_for(50ms);
        wait.Wake();
    });
    // Without the wake-up this wait would never end (the test's time limit would catch it).
    EXPECT_EQ(wait.Wait(-1), 0);
    // Destroying a thread that was not joined ends the whole program. The check above is an
    // EXPECT, so the test gets here even when it fails.
    waker.join();

    wait.Wake(); // a wake-up before the wait ends the next wait at once
    EXPECT_EQ(wait.Wait(-1), 0);
}

} // namespace
