// test_statusobject.cpp - the status object follows StatusPort and StatusIP and serves snapshots made in the frame loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relayfixture.h"
#include "tervanstatus.h"

namespace {

using Lines = std::vector<std::string>;

class StatusObject : public relaytest::RelayTest {
protected:
    // Sends a GET and collects the answer while the frame loop runs, until the server closes.
    std::string Get(unsigned short port, const std::string& path)
    {
        std::unique_ptr<relaytest::PeerSocket> client = relaytest::PeerSocket::ConnectTo(port);
        if (!client)
            return "(no connection)";
        client->SendText("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string answer;
        for (int i = 0; i < 5000 && !client->IsClosedByPeer(); ++i) {
            RunFramePass();
            answer += client->Receive(0);
        }
        return answer;
    }
};

TEST_F(StatusObject, OpensMovesAndClosesWithTheSettingsAndReportsAPortInUse)
{
    relaytest::PeerListener busy;
    ASSERT_TRUE(busy.IsOpen());
    settings->StatusIP = "127.0.0.1";
    settings->StatusPort = busy.Port();
    TervanStatus* status = A_NEW TervanStatus();
    EXPECT_EQ(status->GetOpenPort(), 0);
    EXPECT_EQ(TakeLog(), Lines{"Error: Unable to open the status page on 127.0.0.1:" + std::to_string(busy.Port()) +
                               "; Error: 10048"});
    Pump(5);
    EXPECT_EQ(TakeLog(), Lines{}) << "no retry until the settings change";

    const unsigned short port = relaytest::UnusedPort();
    settings->StatusPort = port;
    Pump(1);
    EXPECT_EQ(status->GetOpenPort(), port);
    EXPECT_EQ(TakeLog(), Lines{"Status page on http://127.0.0.1:" + std::to_string(port) + "/"});

    relaytest::GameServer game = ConnectGameServer();
    ASSERT_TRUE(game.connection);
    game.peer->SendText("NICK Carol\n");
    ASSERT_TRUE(PumpUntil([&] { return game.connection->GetNick() == "Carol"; }));
    std::string answer = Get(port, "/status");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"nick\":\"Carol\""), std::string::npos) << "the snapshot was made after the NICK line";
    EXPECT_EQ(Get(port, "/other").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

    const unsigned short moved = relaytest::UnusedPort();
    settings->StatusPort = moved;
    Pump(1);
    EXPECT_EQ(status->GetOpenPort(), moved);
    EXPECT_EQ(TakeLog(), (Lines{"Status page closed.", "Status page on http://127.0.0.1:" + std::to_string(moved) + "/"}));
    EXPECT_FALSE(relaytest::PeerSocket::ConnectTo(port)) << "the old port is closed";
    EXPECT_EQ(Get(moved, "/metrics").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    settings->StatusPort = 0;
    Pump(1);
    EXPECT_EQ(status->GetOpenPort(), 0);
    EXPECT_EQ(TakeLog(), Lines{"Status page closed."});
    EXPECT_FALSE(relaytest::PeerSocket::ConnectTo(moved)) << "the port is closed";
}

} // namespace
