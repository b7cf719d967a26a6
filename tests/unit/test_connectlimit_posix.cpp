// Connects to an address that drops connection attempts end at their time limit, not at the system's
// (over two minutes). Linux drops the SYN of a new attempt while a listener's accept queue is full,
// which a listener with the smallest backlog that never accepts gives at will.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "aplatform.h"
#include "asocket.h"
#include "relayfixture.h"
#include "tervanconnectscheduler.h"

namespace {

using Lines = std::vector<std::string>;

// A listener on 127.0.0.1 whose accept queue is full: further connects hang unanswered.
class DroppingListener {
public:
    DroppingListener()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Fill the queue until an attempt stays unanswered for a while: that one shows the drop.
        for (int i = 0; i < 8 && !m_dropping; ++i) {
            int filler = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(filler, F_SETFL, O_NONBLOCK);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(filler);
            pollfd entry{filler, POLLOUT, 0};
            m_dropping = poll(&entry, 1, 300) == 0;
        }
    }
    ~DroppingListener()
    {
        for (int filler : m_fillers)
            close(filler);
        if (m_listener >= 0)
            close(m_listener);
    }
    // False when the system answered every attempt (the tests then show nothing and say so).
    bool IsDropping() const { return m_dropping; }
    unsigned short Port() const { return m_port; }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    bool m_dropping = false;
    std::vector<int> m_fillers;
};

// Waits until the socket's attempt is under way (its SYN sent, unanswered).
bool WaitForSynSent(const aSocketTCP& socket)
{
    for (int i = 0; i < 20000; ++i) {
        tcp_info info{};
        socklen_t length = sizeof(info);
        if (getsockopt(static_cast<int>(socket.GetHandle()), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            info.tcpi_state == TCP_SYN_SENT)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ConnectWithin, DroppedAttemptEndsAtItsLimitOrAtAnInterrupt)
{
    DroppingListener dropping;
    ASSERT_TRUE(dropping.IsDropping()) << "the listener answered every attempt: no dropped connect to show";
    const aSocketAddress address(aString("127.0.0.1"), dropping.Port());

    aSocketTCP timed(0);
    EXPECT_FALSE(timed.ConnectWithin(address, 300));
    EXPECT_EQ(timed.TakeLastError(), aSocketTimedOut);
    EXPECT_FALSE(timed.IsConnected());

    // Interrupted from another thread long before its limit, as when its game server leaves.
    aSocketTCP interrupted(0);
    std::atomic<int> error{0};
    std::atomic<bool> returned{false};
    std::thread connecting([&] {
        interrupted.ConnectWithin(address, 120000);
        error = interrupted.TakeLastError();
        returned = true;
    });
    ASSERT_TRUE(WaitForSynSent(interrupted)) << "the connect never started";
    interrupted.Interrupt();
    for (int i = 0; i < 20000 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned.load()) << "the interrupt did not end the connect within 20 s";
    connecting.join();
    EXPECT_EQ(error.load(), aSocketInterrupted);
}

// The connection's link to a chat server that drops the attempt fails as timed out after 10 s and is
// logged as any failed connect, rather than after the system's two minutes and more.
class DroppedChatConnect : public relaytest::RelayTest {
};

TEST_F(DroppedChatConnect, AttemptIsLoggedAsTimedOutAfterItsLimitAndRetriedAfterTheUsualDelay)
{
    DroppingListener dropping;
    ASSERT_TRUE(dropping.IsDropping()) << "the listener answered every attempt: no dropped connect to show";
    relaytest::GameServer game = ConnectGameServer(dropping.Port());
    ASSERT_TRUE(game.connection);
    game.peer->SendText(relaytest::LoginLines);
    TervanConnection* connection = game.connection;
    ASSERT_TRUE(PumpUntil([connection] { return connection->HasChatServerSocket(); }));
    const long long started = aMonotonicMilliseconds();

    // Wall time decides here (the system's wait); a generous bound, far below the system's limit.
    bool failed = false;
    while (!failed && aMonotonicMilliseconds() - started < 60000) {
        RunFramePass();
        failed = !connection->HasChatServerSocket() && connection->GetReconnectCountdown() == 15.0f;
    }
    ASSERT_TRUE(failed) << "the connect was still running after 60 s";
    EXPECT_GE(aMonotonicMilliseconds() - started, 9000) << "it gave up well before its 10 s";
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Unable to connect to WOL; Error: 10060; Reconnecting in 15 second(s)..."});
}

// More game servers than connects may run at once, a ServerIP that drops every attempt and a live
// backup: the attempts that waited for a slot fail with the dead server's first time-out instead of
// each waiting 10 s more for one of their own, so that every game server's next attempt, one
// reconnect delay later, goes through the backup.
TEST_F(DroppedChatConnect, AttemptsQueuedBehindADeadServerFailWithItsFirstTimeOutAndAllMoveToTheBackup)
{
    const unsigned waiting = 8;
    const unsigned count = TervanConnectScheduler::Shared().GetBound() + waiting;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = 4 * count + 256; // each game server's two ends, its link and the backup's end
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = needed;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << "the hard open-file limit is below " << needed;
    }
    DroppingListener dropping;
    ASSERT_TRUE(dropping.IsDropping()) << "the listener answered every attempt: no dropped connect to show";
    const std::string backup = "127.0.0.1:" + std::to_string(chatListener->Port());
    settings->BackupServers.Add(aString(backup.c_str()));
    settings->BlockDuplicate = false; // every game server logs in as Alice

    std::vector<relaytest::GameServer> games;
    for (unsigned i = 0; i < count; ++i) {
        games.push_back(ConnectGameServer(dropping.Port()));
        ASSERT_TRUE(games.back().connection);
        games.back().peer->SendText(relaytest::LoginLines);
    }
    ASSERT_TRUE(PumpUntil([] { return TervanConnectScheduler::Shared().GetWaitingCount() == waiting; }))
        << "the attempts beyond the bound never queued";

    // Wall time decides here (the attempts' own limit); each failure is noted when a pass first sees it.
    auto failedCount = [&games] {
        unsigned failed = 0;
        for (const relaytest::GameServer& game : games)
            failed += game.connection->HasChatServerSocket() ? 0 : 1;
        return failed;
    };
    const long long started = aMonotonicMilliseconds();
    long long firstFailure = 0;
    while (failedCount() < count && aMonotonicMilliseconds() - started < 60000) {
        RunFramePass();
        if (!firstFailure && failedCount() > 0)
            firstFailure = aMonotonicMilliseconds();
    }
    ASSERT_EQ(failedCount(), count) << "attempts still running after 60 s";
    // Attempts of their own would fail a whole time limit (10 s) after the first ones.
    EXPECT_LT(aMonotonicMilliseconds() - firstFailure, 5000) << "the queued attempts waited for slots of their own";

    TakeLog();
    Advance(1.0f, 16);
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(static_cast<unsigned>(std::count(log.begin(), log.end(), "[Alice] Trying chat server " + backup)), count);
    // The backup's listener has a short queue: attempts beyond it are dropped and sent again by the
    // system a second or more later, within their own limit.
    std::vector<std::unique_ptr<relaytest::PeerSocket>> links;
    const long long acceptStarted = aMonotonicMilliseconds();
    while (links.size() < count && aMonotonicMilliseconds() - acceptStarted < 60000) {
        std::unique_ptr<relaytest::PeerSocket> link = chatListener->Accept(0);
        if (link)
            links.push_back(std::move(link));
        else
            RunFramePass();
    }
    EXPECT_EQ(links.size(), count) << "links that reached the backup";
}

} // namespace
