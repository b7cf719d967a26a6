// Tests of a connection's hand-over over real loopback sockets: the connection that takes over goes on
// with the timers where the old one left them, on the same sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relayfixture.h"
#include "tervanconnectionstate.h"

namespace {

using Lines = std::vector<std::string>;

class ConnectionHandOver : public relaytest::RelayTest {
protected:
    // What a new program image does with a connection's state, in one process: the old connection
    // leaves the loop (it is deleted at the end of the test, since closing it would shut the shared
    // connections down), and a new one takes copies of its descriptors and the rest of its state.
    TervanConnection* HandOver(TervanConnection* old)
    {
        TervanConnectionState state;
        old->ExportState(state);
        Unregister(old);
        m_old.push_back(old);
        aSocketTCP* game = aSocketTCP::Adopt(aSocketBase::ModePolled, Copy(state.socket),
                                             aSocketAddress(aString(state.peerIP.c_str()), state.peerPort), true);
        aSocketTCP* chat = state.link.up ? aSocketTCP::Adopt(aSocketBase::ModePolled, Copy(state.link.socket),
                                                             aSocketAddress(), true)
                                         : nullptr;
        TervanConnection* taken = A_NEW TervanConnection(game, state.port);
        taken->ImportState(state, chat);
        return taken;
    }

    // What a restart after a crash does: a new connection around a copy of the game server's socket
    // takes the saved values; the chat link's socket is not carried.
    TervanConnection* TakeBack(TervanConnection* old)
    {
        TervanConnectionState saved;
        old->ExportSavedValues(saved);
        EXPECT_FALSE(saved.link.up);
        EXPECT_TRUE(saved.game.queued.empty() && saved.link.channel.queued.empty());
        Unregister(old);
        m_old.push_back(old);
        aSocketTCP* game = aSocketTCP::Adopt(aSocketBase::ModePolled, Copy(saved.socket),
                                             aSocketAddress(aString(saved.peerIP.c_str()), saved.peerPort), true);
        TervanConnection* taken = A_NEW TervanConnection(game, saved.port);
        taken->ImportState(saved, nullptr);
        return taken;
    }

    void TearDown() override
    {
        ShutdownAllObjects();
        for (TervanConnection* old : m_old)
            A_DELETE(old);
        RelayTest::TearDown();
    }

private:
    static aSocketHandle Copy(TervanStateHandle handle)
    {
        const int copy = dup(static_cast<int>(handle));
        EXPECT_GE(copy, 0);
        return static_cast<aSocketHandle>(copy);
    }

    std::vector<TervanConnection*> m_old;
};

TEST_F(ConnectionHandOver, KeepAliveAndWatchdogRunOnFromWhereTheyWere)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();
    Advance(10.0f, 10); // 100 s of the 150 s keep-alive and the 300 s watchdog

    TervanConnection* taken = HandOver(alice.connection);
    Advance(10.0f, 5); // 150 s: the keep-alive countdown is at 0, not below
    EXPECT_EQ(ReceiveDuring(*alice.chat), "");
    Advance(10.0f, 1);
    EXPECT_EQ(ReceiveDuring(*alice.chat), "TIME\n");

    Advance(10.0f, 14); // 300 s since the login: the watchdog is at 0
    EXPECT_EQ(TakeLog(), Lines{});
    Advance(10.0f, 1);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] No response from WOL from the last 300 second(s). Closing connection and "
                               "reconnecting in 15 second(s)."});
    EXPECT_FALSE(taken->HasChatServerSocket());
}

TEST_F(ConnectionHandOver, LinesGoBothWaysOnTheSameSocketsWithoutASecondLogin)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    HandOver(alice.connection);
    alice.peer->SendText("GAMEOPT #Alice :after\n");
    EXPECT_EQ(ReceiveUntil(*alice.chat, Holds("\n")), "GAMEOPT #Alice :after\n");
    alice.chat->SendText(":Bob!u@h GAMEOPT #Alice :back\n");
    EXPECT_EQ(ReceiveUntil(*alice.peer, Holds("\n")), ":Bob!u@h GAMEOPT #Alice :back\n");
    EXPECT_EQ(chatListener->Accept(0), nullptr) << "the connection that took over opened a link of its own";
}

TEST_F(ConnectionHandOver, ReconnectCountdownRunsOnAndTheLinkReturnsWithTheRejoin)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    alice.chat->Close();
    ASSERT_TRUE(PumpUntil([&alice] { return !alice.connection->HasChatServerSocket(); }));
    TakeLog();
    Advance(1.0f, 10); // 10 of the 15 s

    HandOver(alice.connection);
    Advance(1.0f, 5);
    EXPECT_EQ(TakeLog(), Lines{}) << "the countdown expires only below 0";
    Advance(1.0f, 1);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Attempting to reconnect to WOL..."});
    std::unique_ptr<relaytest::PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    const std::string expected = std::string(relaytest::LoginBlock) + relaytest::RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
}

// A connect worker that waits before its connect while the gate is shut (at most 5 s).
class GatedWorker : public TervanConnectWorker {
public:
    GatedWorker(Client* client, const aString& host, unsigned short port, std::shared_ptr<std::atomic<bool>> shut)
        : TervanConnectWorker(client, host, port)
        , m_shut(std::move(shut))
    {
    }

protected:
    int Run(int argument) override
    {
        for (int i = 0; i < 5000 && *m_shut; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return TervanConnectWorker::Run(argument);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_shut;
};

// A connection whose connects wait at a shut gate: its link stays in the middle of connecting.
class GatedConnection : public TervanConnection {
public:
    using TervanConnection::TervanConnection;

    std::shared_ptr<std::atomic<bool>> shut = std::make_shared<std::atomic<bool>>(true);

    void Shutdown() override
    {
        *shut = false;
        TervanConnection::Shutdown();
    }

protected:
    TervanConnectWorker* MakeConnectWorker(TervanConnectWorker::Client* client, const aString& host,
                                           unsigned short port) override
    {
        return A_NEW GatedWorker(client, host, port, shut);
    }
};

TEST_F(ConnectionHandOver, LinkInTheMiddleOfConnectingReconnectsAtOnceWithItsLogin)
{
    std::unique_ptr<relaytest::PeerSocket> peer;
    aSocketTCP* accepted = AcceptGameServer(peer);
    ASSERT_TRUE(accepted);
    GatedConnection* connecting = A_NEW GatedConnection(accepted, chatListener->Port());
    peer->SendText(relaytest::LoginLines);
    ASSERT_TRUE(PumpUntil([connecting] { return connecting->HasChatServerSocket(); }));
    TakeLog();

    TervanConnection* taken = HandOver(connecting);
    EXPECT_FALSE(taken->HasChatServerSocket());
    Advance(0.01f, 1);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Attempting to reconnect to WOL..."});
    std::unique_ptr<relaytest::PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    const std::string expected = std::string(relaytest::LoginBlock) + relaytest::RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] WOL connection established."});
}

// After a crash every link that was up or on its way logs in anew at once, as after an outage;
// the game server's lines go on on its own socket.
TEST_F(ConnectionHandOver, TakenBackAfterACrashTheLinkLogsInAnewAtOnce)
{
    LinkedGameServer alice = LinkAlice();
    ASSERT_TRUE(alice.chat);
    TakeLog();
    TervanConnection* taken = TakeBack(alice.connection);
    EXPECT_EQ(taken->GetNick(), aString("Alice"));
    Advance(0.01f, 1);
    EXPECT_EQ(TakeLog(), Lines{"[Alice] Attempting to reconnect to WOL..."});
    std::unique_ptr<relaytest::PeerSocket> chat = AcceptChat();
    ASSERT_TRUE(chat);
    const std::string expected = std::string(relaytest::LoginBlock) + relaytest::RejoinLine;
    EXPECT_EQ(ReceiveUntil(*chat, AtLeast(expected.size())), expected);
    alice.peer->SendText("GAMEOPT #Alice :after\n");
    EXPECT_EQ(ReceiveUntil(*chat, Holds("GAMEOPT")), "GAMEOPT #Alice :after\n");
}

} // namespace
