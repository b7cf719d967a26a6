// Tests of the listener: the server-list query and its reply rules, and the accept step of each pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "aplatform.h"
#include "asocket.h"
#include "coretestsupport.h"
#include "tervanbase.h"
#include "tervanconnection.h"
#include "tervanlistener.h"
#include "tervanserverlist.h"
#include "tervansettings.h"

namespace {

const char ExpectedRequest[] =
    "verchk 32512 65556\nlobcount 3072\nwhereto NoUser ZeroPw 3072 65573 0000000000000000000000\nQUIT\n";

// Sockets made by Accept come from the tracked allocator and go back to it.
struct TrackedSocketDelete {
    void operator()(aSocketTCP* socket) const { A_DELETE(socket); }
};
using AcceptedSocket = std::unique_ptr<aSocketTCP, TrackedSocketDelete>;

// A port on which 127.0.0.1 can listen right now, other than those in `taken`.
unsigned short FindFreePort(const std::set<unsigned short>& taken = {})
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> range(20000, 60999);
    for (int attempt = 0; attempt < 200; ++attempt) {
        unsigned short port = static_cast<unsigned short>(range(random));
        if (taken.count(port))
            continue;
        aSocketTCP probe(aSocketBase::ModePolled);
        if (probe.Listen(aSocketAddress(aString("127.0.0.1"), port)))
            return port;
    }
    ADD_FAILURE() << "no free port found";
    return 0;
}

// A scripted server-list host on 127.0.0.1: takes one client, reads its request up to the QUIT line,
// sends the reply in the given pieces (a pause between them keeps them apart), then closes or, with
// holdOpen, keeps the connection until the client closes it.
class FakeServerList {
public:
    FakeServerList()
        : m_socket(aSocketBase::ModePolled)
    {
        for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
            unsigned short port = FindFreePort();
            if (m_socket.Listen(aSocketAddress(aString("127.0.0.1"), port)))
                m_port = port;
        }
    }

    ~FakeServerList()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    unsigned short Port() const { return m_port; }

    void Serve(std::vector<std::string> pieces, bool holdOpen = false)
    {
        m_thread = std::thread([this, pieces, holdOpen] { Run(pieces, holdOpen); });
    }

    // True once the whole request (up to its QUIT line) has arrived.
    bool HasRequest() const { return m_hasRequest.load(); }

    // The request as received; complete once the listener's constructor has returned.
    std::string Request()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    void Run(const std::vector<std::string>& pieces, bool holdOpen)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        AcceptedSocket client;
        while (!client && !m_stop && std::chrono::steady_clock::now() < deadline) {
            client.reset(m_socket.Accept(aSocketBase::ModePolled));
            if (!client)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!client)
            return;
        char buffer[1500];
        while (m_request.find("QUIT\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            int received = client->Receive(buffer, sizeof(buffer), 100000);
            if (received <= 0)
                break;
            if (buffer[0] != 0)
                m_request.append(buffer, received);
        }
        m_hasRequest = m_request.find("QUIT\n") != std::string::npos;
        for (const std::string& piece : pieces) {
            client->Send(piece.data(), static_cast<int>(piece.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        while (holdOpen && !m_stop && std::chrono::steady_clock::now() < deadline) {
            int received = client->Receive(buffer, sizeof(buffer), 100000);
            if (received <= 0)
                break; // the listener closed its end
        }
    }

    aSocketTCP m_socket;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hasRequest{false};
    std::string m_request;
};

std::string ChatLine(unsigned short port, const char* sixthWord, const char* code = "605")
{
    return std::string(": ") + code + " u :127.0.0.2 " + std::to_string(port) + " " + sixthWord +
           " -8 36.1083 -115.0582\n";
}

class Listener : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind";
        testing::internal::CaptureStdout();
        A_NEW TervanSettings(); // no Tervan.cfg in the scratch directory: defaults, then ours below
        testing::internal::GetCapturedStdout();
        g_settings->ServerListHost = "127.0.0.1";
        g_settings->ServerListPort = server.Port();
        g_settings->ListenIP = "127.0.0.1";
        AllowOnly({"*"});
    }

    void TearDown() override { coretest::ResetProcessObjects(); }

    void AllowOnly(const std::vector<const char*>& patterns)
    {
        g_settings->AllowFdsIP.Clear();
        for (const char* pattern : patterns)
            g_settings->AllowFdsIP.Add(aString(pattern));
    }

    // Constructs the listener; returns what it logged.
    std::vector<std::string> MakeListener()
    {
        testing::internal::CaptureStdout();
        listener = A_NEW TervanListener();
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    std::vector<std::string> RunListenerFrame()
    {
        testing::internal::CaptureStdout();
        listener->Frame();
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    std::vector<unsigned short> ListeningPorts() const
    {
        std::vector<unsigned short> ports;
        for (unsigned i = 0; i < listener->GetSocketCount(); ++i)
            ports.push_back(listener->GetSocket(i)->GetPort());
        return ports;
    }

    static unsigned ConnectionCount()
    {
        unsigned count = 0;
        for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object)) {
            if (object->AsConnection())
                ++count;
        }
        return count;
    }

    coretest::ScratchDirectory scratch;
    FakeServerList server;
    TervanListener* listener = nullptr;
};

TEST_F(Listener, SendsTheRequestAndListensOnEveryListedChatPort)
{
    unsigned short p1 = FindFreePort();
    unsigned short p2 = FindFreePort({p1});
    unsigned short p3 = FindFreePort({p1, p2});
    unsigned short p4 = FindFreePort({p1, p2, p3});
    server.Serve({": 610 u 1\n" + ChatLine(p1, "'0,1:Live'") + ChatLine(p2, "'Chat:Backup'") +
                  ChatLine(p3, "'Plain'") + ChatLine(p4, "'0,1:Other'", "606") + ChatLine(p1, "'0,1:Again'") +
                  ": 607\n"});

    std::vector<std::string> log = MakeListener();

    EXPECT_EQ(server.Request(), ExpectedRequest);
    EXPECT_EQ(ListeningPorts(), (std::vector<unsigned short>{p1, p2}));
    EXPECT_EQ(listener->GetSocket(0)->GetIP(), "127.0.0.1");
    std::vector<std::string> expected = {
        "WOL servers list received.",
        "Error: Unable to bind to port " + std::to_string(p1) + "; Error: 10048",
        "Ready to accept FDS connections.",
    };
    EXPECT_EQ(log, expected);
}

TEST_F(Listener, ListenAddressThatDoesNotResolveOpensNothingAndSaysSo)
{
    const char* const addresses[] = {"::1", "127.0.0.1x"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        FakeServerList host;
        g_settings->ServerListPort = host.Port();
        g_settings->ListenIP = address;
        unsigned short port = FindFreePort({host.Port()});
        host.Serve({ChatLine(port, "'0,1:Live'") + ": 607\n"});

        std::vector<std::string> log = MakeListener();

        EXPECT_EQ(listener->GetSocketCount(), 0u);
        std::vector<std::string> expected = {
            "WOL servers list received.",
            std::string("Error: Unable to resolve ListenIP ") + address + "; no game server port is opened.",
        };
        EXPECT_EQ(log, expected);
    }
}

TEST_F(Listener, EndMarkerSplitOverTwoBlocksIsNotSeenButTheLinesStillCount)
{
    unsigned short port = FindFreePort();
    server.Serve({ChatLine(port, "'0,1:Live'") + ": 6", "07\n"});

    std::vector<std::string> log = MakeListener();

    EXPECT_EQ(ListeningPorts(), std::vector<unsigned short>{port});
    EXPECT_EQ(log, std::vector<std::string>{"Ready to accept FDS connections."});
}

TEST_F(Listener, EndMarkerEndsTheWaitWhileTheHostKeepsTheConnection)
{
    // The code 607 as the second word ends the list whatever the prefix; ": 607" anywhere does too.
    const char* const endLines[] = {": 607\n", ":vm 607 u :end of list\n", ":chat.example.net 607\r\n",
                                    "x : 607\n"};
    for (const char* endLine : endLines) {
        SCOPED_TRACE(endLine);
        FakeServerList host;
        g_settings->ServerListPort = host.Port();
        unsigned short port = FindFreePort({host.Port()});
        host.Serve({ChatLine(port, "'0,1:Live'") + endLine}, true);

        auto started = std::chrono::steady_clock::now();
        std::vector<std::string> log = MakeListener();

        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(ListeningPorts(), std::vector<unsigned short>{port});
        EXPECT_EQ(log, (std::vector<std::string>{"WOL servers list received.", "Ready to accept FDS connections."}));
    }
}

TEST_F(Listener, OtherCodesAndAWordLike607ElsewhereDoNotEndTheList)
{
    unsigned short port = FindFreePort();
    server.Serve({ChatLine(port, "'0,1:Live'") + ":vm 606 607\nx 6070\n607 :vm\n"});

    std::vector<std::string> log = MakeListener();

    EXPECT_EQ(ListeningPorts(), std::vector<unsigned short>{port});
    EXPECT_EQ(log, std::vector<std::string>{"Ready to accept FDS connections."});
}

TEST_F(Listener, EmptyServerListHostAsksTheChatServer)
{
    unsigned short port = FindFreePort();
    server.Serve({ChatLine(port, "'0,1:Live'") + ": 607\n"});
    g_settings->ServerListHost = "";
    g_settings->ServerIP = "127.0.0.1";

    std::vector<std::string> log = MakeListener();

    EXPECT_EQ(server.Request(), ExpectedRequest);
    EXPECT_EQ(ListeningPorts(), std::vector<unsigned short>{port});
}

TEST_F(Listener, QuitRequestEndsTheQueryWithoutOpeningPorts)
{
    unsigned short port = FindFreePort();
    // The list's lines have come, its end has not: without the quit the wait would run to its limit.
    server.Serve({ChatLine(port, "'0,1:Live'")}, true);
    std::thread quitter([this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server.HasRequest() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_quit = true;
    });

    std::vector<std::string> log = MakeListener();
    quitter.join();

    EXPECT_TRUE(server.HasRequest());
    EXPECT_EQ(listener->GetSocketCount(), 0u);
    EXPECT_EQ(log, std::vector<std::string>{}) << "neither the end of the list nor ready";
}

TEST_F(Listener, QuitRequestedBeforeTheQueryMakesNoLookUpOrConnect)
{
    const char* const hosts[] = {"127.0.0.1", "tervan-no-such-host.invalid"};
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        g_settings->ServerListHost = host;
        g_settings->ServerListPort = FindFreePort({server.Port()});
        g_quit = true;

        std::vector<std::string> log = MakeListener();

        EXPECT_EQ(listener->GetSocketCount(), 0u);
        EXPECT_EQ(log, std::vector<std::string>{}) << "no connect refused, no name not found";
    }
}

TEST_F(Listener, SilentHostHoldsStartUpNoLongerThanTheTimeLimit)
{
    server.Serve({}, true);

    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> log = MakeListener();
    auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_GE(waited, std::chrono::milliseconds(TervanServerList::ReplyTimeLimitMilliseconds - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(TervanServerList::ReplyTimeLimitMilliseconds + 1500));
    EXPECT_EQ(listener->GetSocketCount(), 0u);
    EXPECT_EQ(log, std::vector<std::string>{"Ready to accept FDS connections."});
}

TEST_F(Listener, EmptyReplyOpensNoPortButIsReady)
{
    server.Serve({});

    std::vector<std::string> log = MakeListener();

    EXPECT_EQ(listener->GetSocketCount(), 0u);
    EXPECT_EQ(log, std::vector<std::string>{"Ready to accept FDS connections."});
}

TEST_F(Listener, UnreachableOrUnknownHostIsLoggedWithoutReady)
{
    struct Case {
        std::string host;
        bool freePort; // point at a port where nobody listens
        std::string message;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "Unable to connect to 127.0.0.1; Error: 10061"},
        {"tervan-no-such-host.invalid", false, "Error: Unable to resolve tervan-no-such-host.invalid"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.host);
        g_settings->ServerListHost = test.host.c_str();
        if (test.freePort)
            g_settings->ServerListPort = FindFreePort({server.Port()});

        std::vector<std::string> log = MakeListener();

        EXPECT_EQ(listener->GetSocketCount(), 0u);
        EXPECT_EQ(log, std::vector<std::string>{test.message});
    }
}

// A listener that listens on `count` ports of 127.0.0.1 for the accept tests.
class ListenerAccept : public Listener {
protected:
    void Listen(unsigned count)
    {
        std::string reply;
        std::set<unsigned short> taken;
        for (unsigned i = 0; i < count; ++i) {
            unsigned short port = FindFreePort(taken);
            taken.insert(port);
            reply += ChatLine(port, "'0,1:Live'");
        }
        server.Serve({reply + ": 607\n"});
        MakeListener();
        ASSERT_EQ(listener->GetSocketCount(), count);
    }

    // A game server connecting to the listener's socket `index`.
    std::unique_ptr<aSocketTCP> Connect(unsigned index = 0)
    {
        auto client = std::make_unique<aSocketTCP>(aSocketBase::ModePolled);
        EXPECT_TRUE(client->Connect(aSocketAddress(aString("127.0.0.1"), listener->GetSocket(index)->GetPort())));
        return client;
    }

    // True when the peer has closed the client's connection (checked for up to 0.2 s).
    static bool IsClosedByPeer(aSocketTCP& client)
    {
        char buffer[16];
        return client.Receive(buffer, sizeof(buffer) - 1, 200000) <= 0;
    }

    std::string Port(unsigned index = 0) const { return std::to_string(listener->GetSocket(index)->GetPort()); }
};

TEST_F(ListenerAccept, AddressPatternsDecideWhichGameServersAreAccepted)
{
    struct Case {
        std::vector<const char*> patterns;
        bool allowed;
    };
    const Case cases[] = {
        {{"*"}, true},
        {{"127.0.0.1"}, true},
        {{"127.0.0.?"}, true},
        {{"127.*"}, true},
        {{"10.*", "127.0.0.1"}, true},
        {{"127.0.0.10"}, false}, // a pattern without wildcards matches the whole address only
        {{"127.0.0"}, false},
        {{"127.0.0.1?"}, false},
        {{"10.*", "192.168.*"}, false},
        {{}, false},
    };
    Listen(1);
    for (const Case& test : cases) {
        std::string title;
        for (const char* pattern : test.patterns)
            title += std::string(pattern) + " ";
        SCOPED_TRACE(title);
        AllowOnly(test.patterns);
        unsigned connectionsBefore = ConnectionCount();
        std::unique_ptr<aSocketTCP> client = Connect();

        std::vector<std::string> log = RunListenerFrame();

        ASSERT_EQ(log.size(), 1u);
        std::string word = test.allowed ? "Incoming" : "Unauthorized";
        EXPECT_TRUE(std::regex_match(log[0], std::regex(word + " connection on port " + Port() +
                                                        " from 127\\.0\\.0\\.1:[1-9][0-9]*")))
            << log[0];
        EXPECT_EQ(ConnectionCount(), connectionsBefore + (test.allowed ? 1 : 0));
        EXPECT_EQ(IsClosedByPeer(*client), !test.allowed);
    }
}

// A crowd is taken in as fast as it comes, but no port takes more than its bound in one pass.
TEST_F(ListenerAccept, AcceptsWhatWaitsOnEveryPortUpToTheBoundPerPass)
{
    Listen(2);
    std::vector<std::unique_ptr<aSocketTCP>> clients;
    const unsigned crowd = TervanListener::AcceptsPerPass + 10;
    for (unsigned i = 0; i < crowd; ++i)
        clients.push_back(Connect(0));
    clients.push_back(Connect(1));

    // Counted as connections: the log holds back repeats of one message from one address.
    RunListenerFrame();
    EXPECT_EQ(ConnectionCount(), TervanListener::AcceptsPerPass + 1);
    RunListenerFrame();
    EXPECT_EQ(ConnectionCount(), crowd + 1) << "the rest of the crowd in the next pass";
    RunListenerFrame();
    EXPECT_EQ(ConnectionCount(), crowd + 1);
}

TEST_F(ListenerAccept, ShutdownClosesEveryListeningPort)
{
    Listen(2);
    aSocketAddress first(aString("127.0.0.1"), listener->GetSocket(0)->GetPort());
    aSocketAddress second(aString("127.0.0.1"), listener->GetSocket(1)->GetPort());

    listener->Shutdown();

    EXPECT_EQ(listener->GetSocketCount(), 0u);
    for (const aSocketAddress* address : {&first, &second}) {
        aSocketTCP client(aSocketBase::ModePolled);
        EXPECT_FALSE(client.Connect(*address));
        EXPECT_EQ(client.TakeLastError(), 10061);
    }
    EXPECT_TRUE(RunListenerFrame().empty());
}

} // namespace
