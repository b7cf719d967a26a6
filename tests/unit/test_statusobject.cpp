// test_statusobject.cpp - the status object follows StatusPort and StatusIP and serves snapshots safely.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aplatform.h"
#include "relayfixture.h"
#include "tervanstatus.h"
#include "tervanstatusexchange.h"
#include "tervanstatusserver.h"

namespace {

using Lines = std::vector<std::string>;

// The test thread plays both sides: it is the HTTP client, and between its reads it runs the
// relay's frame passes. A read that simply blocked would stop the relay from making the snapshot
// an answer may be waiting for.
class StatusObject : public relaytest::RelayTest {
protected:
    // Collects what the client receives while the frame loop runs, until the server closes.
    std::string ReadToClose(relaytest::PeerSocket& client)
    {
        std::string answer;
        const long long deadline = aMonotonicMilliseconds() + 20000;
        // The server closes the connection after its answer, so the close marks the end and no
        // length has to be read here. After 20 s whatever has arrived is returned, and the
        // caller's checks show what is absent.
        while (!client.IsClosedByPeer() && aMonotonicMilliseconds() < deadline) {
            RunFramePass();
            answer += client.Receive(1);
        }
        return answer;
    }

    // Sends raw request bytes and returns the whole answer.
    std::string Ask(unsigned short port, const std::string& request)
    {
        std::unique_ptr<relaytest::PeerSocket> client = relaytest::PeerSocket::ConnectTo(port);
        // This text has no line end, so StatusLine() returns it whole and a failed check shows the
        // cause.
        if (!client)
            return "(no connection)";
        client->SendText(request);
        return ReadToClose(*client);
    }

    std::string Get(unsigned short port, const std::string& path)
    {
        // The Host header carries the port too, because the server refuses its own address without
        // it.
        return Ask(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    }

    // Asks again until the answer holds the text (a snapshot is reused for up to a second).
    std::string GetHolding(unsigned short port, const std::string& path, const std::string& text)
    {
        std::string answer;
        const long long deadline = aMonotonicMilliseconds() + 10000;
        // Each round is a new connection with a whole request. When the time is up, the last
        // answer is returned and the caller's check prints it.
        do
            answer = Get(port, path);
        while (answer.find(text) == std::string::npos && aMonotonicMilliseconds() < deadline);
        return answer;
    }

    // Opens the status page on a free port of 127.0.0.1; 0 when it did not open.
    unsigned short OpenStatus()
    {
        // Address and port are set before the object is created, so that it can open at once. The
        // lines logged while opening are then taken out, and a test sees just what comes later.
        settings->StatusIP = "127.0.0.1";
        settings->StatusPort = relaytest::UnusedPort();
        status = A_NEW TervanStatus();
        TakeLog();
        return status->GetOpenPort();
    }

    static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

    // True when the answer is whole: its body as long as its Content-Length says.
    static bool IsWhole(const std::string& answer)
    {
        const std::size_t lengthAt = answer.find("Content-Length: ");
        const std::size_t bodyAt = answer.find("\r\n\r\n");
        if (lengthAt == std::string::npos || bodyAt == std::string::npos)
            return false;
        // The number starts 16 characters after the start of the header name, and std::stoul stops
        // at the carriage return that follows it. The 4 is the length of the blank line before the
        // body.
        return answer.size() - bodyAt - 4 == std::stoul(answer.substr(lengthAt + 16));
    }

    // Null until OpenStatus() has run. The first test does not use this field: it creates its
    // object in a local variable of the same name.
    TervanStatus* status = nullptr;
};

TEST_F(StatusObject, OpensMovesAndClosesWithTheSettingsAndTriesABusyPortAgain)
{
    // Another listener holds the port, so the status page cannot open there until this one is
    // released.
    auto busy = std::make_unique<relaytest::PeerListener>();
    ASSERT_TRUE(busy->IsOpen());
    const unsigned short port = busy->Port();
    settings->StatusIP = "127.0.0.1";
    settings->StatusPort = port;
    TervanStatus* status = A_NEW TervanStatus();
    EXPECT_EQ(status->GetOpenPort(), 0);
    EXPECT_EQ(TakeLog(), Lines{"Error: Unable to open the status page on 127.0.0.1:" + std::to_string(port) +
                               "; Error: 10048; trying again in 60 seconds"});
    // Sixty-one steps of one second pass the 60 s after which opening is tried again. The port is
    // still taken, so that attempt fails as well.
    Advance(1.0f, 61);
    EXPECT_EQ(status->GetOpenPort(), 0);
    EXPECT_EQ(TakeLog(), Lines{}) << "the same failure is not logged again";

    busy.reset(); // the other program lets the port go
    Advance(1.0f, 61);
    EXPECT_EQ(status->GetOpenPort(), port);
    EXPECT_EQ(TakeLog(), Lines{"Status page on http://127.0.0.1:" + std::to_string(port) + "/"});

    relaytest::GameServer game = ConnectGameServer();
    ASSERT_TRUE(game.connection);
    game.peer->SendText("NICK Carol\n");
    ASSERT_TRUE(PumpUntil([&] { return game.connection->GetNick() == "Carol"; }));
    std::string answer = GetHolding(port, "/status", "\"nick\":\"Carol\"");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"nick\":\"Carol\""), std::string::npos) << "a snapshot made after the NICK line";

    const unsigned short moved = relaytest::UnusedPort();
    settings->StatusPort = moved;
    // One pass is enough to notice the changed setting. The log shows the order: the old port is
    // closed before the new one is opened.
    Pump(1);
    EXPECT_EQ(status->GetOpenPort(), moved);
    EXPECT_EQ(TakeLog(),
              (Lines{"Status page closed.", "Status page on http://127.0.0.1:" + std::to_string(moved) + "/"}));
    EXPECT_FALSE(relaytest::PeerSocket::ConnectTo(port)) << "the old port is closed";
    EXPECT_EQ(Get(moved, "/metrics").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    // Port 0 turns the status page off and, unlike a failed opening, logs no error.
    settings->StatusPort = 0;
    Pump(1);
    EXPECT_EQ(status->GetOpenPort(), 0);
    EXPECT_EQ(TakeLog(), Lines{"Status page closed."});
    EXPECT_FALSE(relaytest::PeerSocket::ConnectTo(moved)) << "the port is closed";
}

TEST_F(StatusObject, EveryRequestGetsAStatusLineAndOnlyItsOwnHostNamesAreServed)
{
    const unsigned short port = OpenStatus();
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    struct RequestCase {
        const char* name;
        std::string request;
        const char* statusLine;
    };
    // Host names match in any letter case, but address and port must both be right. Another port
    // puts a 1 before the real one, so 25000 becomes 125000, which a comparison of the last digits
    // would accept. The 9000 extra bytes give 431 in a header and 414 in the request line. The
    // binary requests state their length because they contain zero bytes, at which a plain C
    // string would end.
    const RequestCase cases[] = {
        {"status address", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "HTTP/1.1 200 OK"},
        {"localhost", "GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", "HTTP/1.1 200 OK"},
        {"name in capitals", "GET /metrics HTTP/1.1\r\nHost: LocalHost:" + p + "\r\n\r\n", "HTTP/1.1 200 OK"},
        {"unknown path", "GET /secret HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"another site's name", "GET /status HTTP/1.1\r\nHost: rebound.example:" + p + "\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"own address without the port", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"another port", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:1" + p + "\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"no Host", "GET /status HTTP/1.0\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"POST", "POST /status HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"HEAD", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"no version", "GET /status\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"binary", std::string("\x16\x03\x01\x02\x00\r\n\r\n", 9), "HTTP/1.1 400 Bad Request"},
        {"oversized head", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"oversized request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"absolute form", "GET http://127.0.0.1:" + p + "/metrics HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        // Neither ends a line: without telling them at once, each would hold a place until its time is up.
        {"TLS handshake", std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11), "HTTP/1.1 400 Bad Request"},
        {"lines ended by CR alone", "GET / HTTP/1.1\rHost: 127.0.0.1:" + p + "\r", "HTTP/1.1 400 Bad Request"},
    };
    for (const RequestCase& c : cases) {
        const std::string answer = Ask(port, c.request);
        EXPECT_EQ(StatusLine(answer), c.statusLine) << c.name;
        // An answer can be lost even after it was sent: closing a socket that still has unread
        // bytes may reset the connection. The oversized requests are the likeliest to show this.
        EXPECT_TRUE(IsWhole(answer)) << c.name << ": the answer was cut short:\n" << answer.substr(0, 300);
    }
}

TEST_F(StatusObject, SlowClientsInEveryPlaceDoNotKeepOutAClientWithAWholeRequest)
{
    const unsigned short port = OpenStatus();
    ASSERT_NE(port, 0);
    // Holds the sockets open to the end of the test; if they were closed, their places would
    // become free by themselves.
    std::vector<std::unique_ptr<relaytest::PeerSocket>> slow;
    // Eight more than there are places, so every place is contested by a client that never
    // finishes its request.
    for (unsigned i = 0; i < TervanStatusServer::MaxClients + 8; ++i) {
        slow.push_back(relaytest::PeerSocket::ConnectTo(port));
        ASSERT_TRUE(slow.back());
        slow.back()->SendText("GET / HTTP/1.1\r\nHost: 127.0."); // and never the rest
    }
    // These passes let the unfinished requests reach the server before the whole one is sent.
    Pump(20);
    const std::string answer = Get(port, "/metrics");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(IsWhole(answer));
}

// An object whose pass the exchange can ask for; it does nothing itself.
class IdleObject : public TervanBase {
public:
    // Overridden with an empty body, since this object has nothing to wind down.
    void Shutdown() override {}
};

TEST_F(StatusObject, ASnapshotYoungerThanASecondAnswersWithoutAskingTheRelay)
{
    TervanStatusExchange exchange(A_NEW IdleObject());
    exchange.Publish(std::make_shared<const TervanStatusSnapshot>());
    const long long published = aMonotonicMilliseconds();
    const TervanStatusExchange::Snapshot first = exchange.Fetch(0);
    ASSERT_TRUE(first);
    // Checked only while the snapshot is still young. On a slow machine the reuse time may already
    // be over here, and then asking for a new snapshot is right.
    if (aMonotonicMilliseconds() - published < TervanStatusExchange::ReuseMilliseconds) {
        EXPECT_FALSE(exchange.IsWanted()) << "a young snapshot was asked for again";
    }
    // Once it is older, a request asks the relay for a new one.
    const long long deadline = aMonotonicMilliseconds() + 10000;
    // Nothing publishes a newer snapshot in this test, so the first one keeps ageing until a Fetch
    // finds it too old and sets the wish for another.
    while (!exchange.IsWanted() && aMonotonicMilliseconds() < deadline)
        exchange.Fetch(0);
    EXPECT_TRUE(exchange.IsWanted());
    // The lower limit matters as much as the wish itself: asking before the reuse time has passed
    // would fail here.
    EXPECT_GE(aMonotonicMilliseconds() - published, TervanStatusExchange::ReuseMilliseconds);
}

// The snapshot taken as the server opens answers only when no fresh one comes: the first scrape
// after a start asks the relay, instead of reading the counters of the moment the port opened.
TEST_F(StatusObject, TheSnapshotTakenAtOpeningIsNotReusedAsFresh)
{
    TervanStatusExchange exchange(A_NEW IdleObject());
    // Compared with Publish() in the test above, the snapshot is just as new, yet the first Fetch
    // must ask for another. What differs is how it was handed in, not its age.
    exchange.PublishFallback(std::make_shared<const TervanStatusSnapshot>());
    EXPECT_TRUE(exchange.Fetch(0)) << "with nothing newer, the fallback answers";
    EXPECT_TRUE(exchange.IsWanted()) << "the first request did not ask for a fresh snapshot";
}

} // namespace
