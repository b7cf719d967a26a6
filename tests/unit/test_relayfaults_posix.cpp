// A chat server that drops connection attempts: the worker's connect hangs, and a game server that
// leaves meanwhile must not hold the frame loop until the system gives the connect up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "relayfixture.h"

namespace {

// A listener on 127.0.0.1 whose accept queue is full: the system drops every further attempt, so
// a connect to it hangs for minutes.
class UnansweringListener {
public:
    UnansweringListener()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(filler);
        }
        usleep(100000);
    }

    ~UnansweringListener()
    {
        for (int filler : m_fillers)
            close(filler);
        close(m_listener);
    }

    unsigned short Port() const { return m_port; }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::vector<int> m_fillers;
};

class HangingConnect : public relaytest::RelayTest {};

TEST_F(HangingConnect, GameServerLeavingDuringAHangingConnectIsDeletedAtOnce)
{
    UnansweringListener hung;
    ASSERT_NE(hung.Port(), 0);
    relaytest::GameServer game = ConnectGameServer(hung.Port());
    ASSERT_TRUE(game.connection);
    game.peer->SendText(relaytest::LoginLines);
    ASSERT_TRUE(PumpUntil([&] { return game.connection->HasChatServerSocket(); }));
    Pump(20);
    ASSERT_EQ(game.connection->GetConnectReport(), TervanConnection::ReportNone) << "the connect should hang";

    game.peer->Close();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !IsRegistered(game.connection); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
        << "the pass waited for the connect to time out";
}

} // namespace
