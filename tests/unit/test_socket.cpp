// Tests of the socket classes over real loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "amemory.h"
#include "asocket.h"
#include "athread.h"

namespace {

using namespace std::chrono_literals;

// Runs the address, TCP and UDP socket classes against each other over loopback, with each test
// that needs a connection opening both of its ends. Listeners take a random free port, and the
// accepted end is fetched by repeated polling under a time limit, so a broken connection fails a
// test instead of hanging it. Most checks read a return value first and then TakeLastError, which
// hands over the recorded error and resets it to -1, so the order and number of those reads
// matter. Later tests cover the count of library users and a connect made on a worker thread.
const char* Loopback = "127.0.0.1";

// Sockets made by Accept are owned by the caller and released through the tracked delete.
struct TrackedSocketDeleter {
    void operator()(aSocketTCP* socket) const { A_DELETE(socket); }
};
using AcceptedSocket = std::unique_ptr<aSocketTCP, TrackedSocketDeleter>;

// Listens on some free loopback port (other tests may hold ports at the same time).
unsigned short ListenOnFreePort(aSocketTCP& listener)
{
    // Static, so the generator is seeded once and later calls carry on its sequence.
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives ports 20000 to 49999, which fit an unsigned short: a random value of 65000 leaves
        // 5000 after the modulo and so becomes port 25000.
        unsigned short port = static_cast<unsigned short>(20000 + random() % 30000);
        if (listener.Listen(aSocketAddress(Loopback, port)))
            return port;
        // Drops the error of the failed attempt; otherwise a test that later checks this
        // listener's error could read a stale one.
        listener.TakeLastError();
    }
    // ADD_FAILURE records the failure but does not return, and the ASSERT macros cannot be used in
    // a function that returns a value. The zero below is therefore the caller's sign to stop.
    ADD_FAILURE() << "no free port to listen on";
    return 0;
}

// Accepts in polled mode until a connection comes in or the deadline passes.
AcceptedSocket AcceptSoon(aSocketTCP& listener, int mode = aSocketBase::ModePolled)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Null covers both "nobody is waiting yet" and a real accept error; both are retried until
        // the deadline, and the caller then gets an empty pointer. The mode passed here is that of
        // the accepted socket.
        if (aSocketTCP* accepted = listener.Accept(mode))
            return AcceptedSocket(accepted);
        std::this_thread::sleep_for(1ms);
    }
    return AcceptedSocket();
}

// Reads in polled mode until real data (or a close or an error) arrives.
int ReceiveSoon(aSocketTCP& socket, char* buffer, int size)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        int result = socket.Receive(buffer, size, 10000);
        // A poll that times out returns 1 with a zero first byte, the same as a real message of
        // one zero byte, so tests using this helper must not send that. The buffer is looked at
        // only when the result is 1, so callers may pass it uninitialised.
        bool nothingYet = result == 1 && buffer[0] == '\0';
        // Past the deadline the last result is returned as it is, so a caller waiting in vain sees
        // 1 and fails its own comparison.
        if (!nothingYet || std::chrono::steady_clock::now() > deadline)
            return result;
    }
}

// A listener, a client connected to it and the accepted server side, all polled.
class ConnectedPair : public ::testing::Test {
protected:
    // Connect can succeed before anything calls Accept, because the system completes the handshake
    // in the listener's backlog; one thread can therefore make both ends. A failed ASSERT here
    // makes the test framework skip the test body.
    void SetUp() override
    {
        port = ListenOnFreePort(listener);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.Connect(aSocketAddress(Loopback, port)));
        server = AcceptSoon(listener);
        ASSERT_TRUE(server);
    }

    aSocketTCP listener{aSocketBase::ModePolled};
    aSocketTCP client{aSocketBase::ModePolled};
    AcceptedSocket server;
    unsigned short port = 0;
    // Starts zeroed, and reads that leave out the last byte keep any text in it terminated.
    char buffer[64] = {};
};

TEST(SocketAddress, DefaultIsTheNoneAddress)
{
    aSocketAddress address;
    EXPECT_EQ(address.GetFamily(), 2);
    EXPECT_STREQ(address.GetName().GetBuffer(), "255.255.255.255");
    EXPECT_STREQ(address.GetIP().GetBuffer(), "255.255.255.255");
    EXPECT_TRUE(address.GetHost().IsEmpty());
    EXPECT_EQ(address.GetPort(), 0);
}

TEST(SocketAddress, Resolve)
{
    struct Case {
        const char* text;
        bool found;
        const char* ip;
        const char* host;
        const char* name;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1", "", "127.0.0.1"},
        {"10.20.30.40", true, "10.20.30.40", "", "10.20.30.40"},
        // Forms that the system reads as an address but do not fit the ip text are stored in plain form.
        {"0x7f.0x00.0x00.0x01", true, "127.0.0.1", "", "127.0.0.1"},
        {"localhost", true, "127.0.0.1", "localhost", "localhost"},
        {"no-such-host.invalid", false, "255.255.255.255", "no-such-host.invalid", "no-such-host.invalid"},
        {"", false, "255.255.255.255", "", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        aSocketAddress address;
        address.SetPort(4005);
        EXPECT_EQ(address.Resolve(c.text), c.found);
        EXPECT_STREQ(address.GetIP().GetBuffer(), c.ip);
        EXPECT_STREQ(address.GetHost().GetBuffer(), c.host);
        EXPECT_STREQ(address.GetName().GetBuffer(), c.name);
        EXPECT_EQ(address.GetPort(), 4005) << "Resolve must not touch the port";
    }
}

TEST(SocketAddress, ResolveReplacesAnEarlierHost)
{
    aSocketAddress address("localhost", 7000);
    // Makes sure a host was stored to begin with, since the check for an empty host after the next
    // Resolve would otherwise prove nothing.
    ASSERT_STREQ(address.GetHost().GetBuffer(), "localhost");
    EXPECT_TRUE(address.Resolve("10.0.0.1"));
    EXPECT_TRUE(address.GetHost().IsEmpty());
    EXPECT_STREQ(address.GetName().GetBuffer(), "10.0.0.1");
    EXPECT_FALSE(address.Resolve("no-such-host.invalid"));
    EXPECT_STREQ(address.GetIP().GetBuffer(), "255.255.255.255") << "a failed look-up must not keep the old ip";

    aSocketAddress copy(address);
    EXPECT_STREQ(copy.GetName().GetBuffer(), "no-such-host.invalid");
    EXPECT_EQ(copy.GetPort(), 7000);
}

// An address whose look-up failed (or that was never resolved) holds the text "255.255.255.255"; no
// socket call may take that for the broadcast address and bind, connect or send there.
TEST(SocketAddress, AnUnresolvedAddressIsUsedByNoSocketCall)
{
    struct Case {
        const char* title;
        const char* text; // null: never resolved
    };
    const Case cases[] = {
        {"never resolved", nullptr},
        {"an IPv6 literal", "::1"},
        {"an address with a stray character", "127.0.0.1x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        aSocketAddress address;
        if (c.text) {
            // The look-up has to fail for the row to mean anything; a resolved address would make
            // the calls below legitimate.
            ASSERT_FALSE(address.Resolve(c.text));
        }
        address.SetPort(4005);

        aSocketTCP listener(aSocketBase::ModePolled);
        EXPECT_FALSE(listener.Listen(address));
        EXPECT_EQ(listener.TakeLastError(), aSocketAddressNotAvailable);

        aSocketTCP client(0);
        EXPECT_FALSE(client.Connect(address));
        EXPECT_EQ(client.TakeLastError(), aSocketAddressNotAvailable);

        // One object serves both Bind and SendTo; taking the error after Bind resets it, so the
        // second check can only see what SendTo recorded.
        aSocketUDP datagrams(aSocketBase::ModePolled);
        EXPECT_FALSE(datagrams.Bind(address));
        EXPECT_EQ(datagrams.TakeLastError(), aSocketAddressNotAvailable);
        EXPECT_FALSE(datagrams.SendTo(address, "x", 1));
        EXPECT_EQ(datagrams.TakeLastError(), aSocketAddressNotAvailable);
    }
}

TEST(SocketTCP, FreshSocketState)
{
    aSocketTCP socket(aSocketBase::ModePolled);
    EXPECT_NE(socket.GetHandle(), 0u);
    EXPECT_EQ(socket.GetType(), 1);
    EXPECT_EQ(socket.GetMode(), 2);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.TakeLastError(), -1);
    EXPECT_FALSE(socket.Create()) << "a socket with a handle must not open a second one";
    EXPECT_STREQ(socket.GetName().GetBuffer(), "255.255.255.255");
}

TEST(SocketTCP, SendAndReceiveWithoutConnectionDoNothing)
{
    aSocketTCP socket(aSocketBase::ModePolled);
    // The 'x' is a marker that shows whether Receive wrote to the buffer.
    char buffer[8] = {'x'};
    EXPECT_FALSE(socket.Send("hello", 5));
    // Zero is also the result of an orderly close, so the return value alone does not tell a
    // caller that there never was a connection.
    EXPECT_EQ(socket.Receive(buffer, sizeof(buffer), 1), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(socket.TakeLastError(), -1) << "no system call, so no error";
}

TEST(SocketTCP, AcceptWithNobodyWaitingReturnsNoneAndWouldBlock)
{
    aSocketTCP listener(aSocketBase::ModePolled);
    unsigned short port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener.GetPort(), port);
    EXPECT_STREQ(listener.GetIP().GetBuffer(), Loopback);

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(listener.Accept(aSocketBase::ModePolled), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a polled accept blocked";
    EXPECT_EQ(listener.TakeLastError(), aSocketWouldBlock);
    // The second read shows that taking the error resets it to -1, the value for "no error".
    EXPECT_EQ(listener.TakeLastError(), -1);

    // After a failed polled accept, a connection that comes in is still accepted.
    aSocketTCP client(1);
    ASSERT_TRUE(client.Connect(aSocketAddress(Loopback, port)));
    AcceptedSocket accepted = AcceptSoon(listener);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->IsConnected());
    EXPECT_EQ(accepted->GetMode(), aSocketBase::ModePolled);
    EXPECT_STREQ(accepted->GetIP().GetBuffer(), Loopback);
    EXPECT_TRUE(accepted->GetHost().IsEmpty());
    EXPECT_NE(accepted->GetPort(), 0);
    EXPECT_NE(accepted->GetPort(), port) << "the accepted socket carries the peer's port";
}

TEST(SocketTCP, BlockingAcceptTakesAWaitingConnection)
{
    aSocketTCP listener(1);
    unsigned short port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    aSocketTCP client(1);
    // The connection must be waiting in the backlog before the blocking Accept below, which runs
    // on this same thread and would otherwise never return. The ASSERT stops the test before that
    // can happen.
    ASSERT_TRUE(client.Connect(aSocketAddress(Loopback, port)));
    AcceptedSocket accepted(listener.Accept(1));
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(client.Send("ping", 4));
    char buffer[8] = {};
    EXPECT_EQ(accepted->Receive(buffer, sizeof(buffer) - 1, 0), 4) << "a blocking socket reads without a poll";
    EXPECT_STREQ(buffer, "ping");
}

TEST(SocketTCP, ListenOnAPortInUseFailsWithAddressInUse)
{
    aSocketTCP first(aSocketBase::ModePolled);
    unsigned short port = ListenOnFreePort(first);
    ASSERT_NE(port, 0);

    for (const char* ip : {Loopback, "0.0.0.0"}) {
        SCOPED_TRACE(ip);
        aSocketTCP second(aSocketBase::ModePolled);
        EXPECT_FALSE(second.Listen(aSocketAddress(ip, port)));
        EXPECT_EQ(second.TakeLastError(), aSocketAddressInUse);
        EXPECT_EQ(second.GetPort(), 0) << "a failed listen must not take the address";
    }
}

TEST(SocketTCP, ListenAgainRightAfterAClosedConnection)
{
    // The server side closes first, which leaves its end waiting out TIME_WAIT on the port.
    unsigned short port;
    {
        aSocketTCP listener(aSocketBase::ModePolled);
        port = ListenOnFreePort(listener);
        ASSERT_NE(port, 0);
        aSocketTCP client(aSocketBase::ModePolled);
        ASSERT_TRUE(client.Connect(aSocketAddress(Loopback, port)));
        AcceptedSocket accepted = AcceptSoon(listener);
        ASSERT_TRUE(accepted);
        accepted->Close();
        char buffer[8];
        // Waiting for the 0 proves that the server's close reached the client while the client was
        // still open, so the server side is the one that closed first and keeps the port in
        // TIME_WAIT.
        EXPECT_EQ(ReceiveSoon(client, buffer, sizeof(buffer)), 0);
    }
    aSocketTCP restarted(aSocketBase::ModePolled);
    EXPECT_TRUE(restarted.Listen(aSocketAddress(Loopback, port))) << "error " << restarted.TakeLastError();
}

// A connect that another thread interrupts before it has started must not go ahead: the interrupt is
// how a connection that goes away ends the connect of its worker.
TEST(SocketTCP, InterruptBeforeTheConnectStartsIsNotForgotten)
{
    // The listener is real so that a connect which ignored the interrupt would succeed and fail
    // the test, rather than fail for some other reason.
    aSocketTCP listener(aSocketBase::ModePolled);
    unsigned short port = ListenOnFreePort(listener);
    aSocketTCP client(aSocketBase::ModePolled);
    client.Interrupt();
    EXPECT_FALSE(client.Connect(aSocketAddress(aString(Loopback), port)));
    EXPECT_EQ(client.TakeLastError(), aSocketInterrupted);
    EXPECT_FALSE(client.IsConnected());
}

TEST(SocketTCP, ConnectRefused)
{
    unsigned short port;
    {
        // Listening and then closing yields a port that was just shown to be free, so the connect
        // meets a refusal and not another test's listener.
        aSocketTCP probe(aSocketBase::ModePolled);
        port = ListenOnFreePort(probe);
        ASSERT_NE(port, 0);
    } // nobody listens there any more

    aSocketTCP client(aSocketBase::ModePolled);
    EXPECT_FALSE(client.Connect(aSocketAddress(Loopback, port)));
    EXPECT_EQ(client.TakeLastError(), aSocketRefused);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_STREQ(client.GetIP().GetBuffer(), "255.255.255.255") << "Connect keeps the socket's own record";
}

TEST_F(ConnectedPair, PollTimeOutGivesOneWithAZeroByte)
{
    std::memset(buffer, 'x', sizeof(buffer));
    auto started = std::chrono::steady_clock::now();
    // The time limit is in microseconds: 100000 is 100 ms. The lower bound of 80 ms below leaves
    // room for coarse timers.
    EXPECT_EQ(server->Receive(buffer, sizeof(buffer) - 1, 100000), 1);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x') << "only the first byte is cleared";
    EXPECT_GE(waited, 80ms) << "the poll did not wait";
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(server->TakeLastError(), -1);
}

TEST_F(ConnectedPair, DataArrivingDuringThePollIsReturned)
{
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        client.Send("late", 4);
    });
    int received = server->Receive(buffer, sizeof(buffer) - 1, 3000000);
    // Joined before any check, because destroying a thread object that is still joinable ends the
    // process.
    late.join();
    EXPECT_EQ(received, 4);
    EXPECT_EQ(std::string(buffer, 4), "late");
}

TEST_F(ConnectedPair, RelaysBytesBothWaysAndSeesTheOrderlyClose)
{
    ASSERT_TRUE(client.Send("CVERS 11 9472\r\n", 15));
    EXPECT_EQ(ReceiveSoon(*server, buffer, sizeof(buffer) - 1), 15);
    EXPECT_EQ(std::string(buffer, 15), "CVERS 11 9472\r\n");

    ASSERT_TRUE(server->Send("PING", 4));
    EXPECT_EQ(ReceiveSoon(client, buffer, sizeof(buffer) - 1), 4);

    client.Close();
    EXPECT_EQ(ReceiveSoon(*server, buffer, sizeof(buffer) - 1), 0);
}

TEST_F(ConnectedPair, ReceiveSizeZeroLeavesTheDataWaiting)
{
    ASSERT_TRUE(client.Send("abc", 3));
    // Gives the bytes time to arrive, so the two zeros below come from the empty size and the null
    // buffer and not from an empty queue. The final read of 3 shows that neither call consumed
    // anything.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server->Receive(buffer, 0, 1000), 0);
    EXPECT_EQ(server->Receive(nullptr, 10, 1000), 0);
    EXPECT_EQ(ReceiveSoon(*server, buffer, sizeof(buffer) - 1), 3);
}

TEST_F(ConnectedPair, ReceiveTakesAtMostTheGivenSize)
{
    ASSERT_TRUE(client.Send("abcdef", 6));
    // Six bytes sent are read as 4 and then 2: what does not fit stays queued in the stream for
    // the next call.
    EXPECT_EQ(ReceiveSoon(*server, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(ReceiveSoon(*server, buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
}

TEST_F(ConnectedPair, SendToAPeerThatHasGoneFailsWithoutEndingTheProcess)
{
    server.reset();
    bool failed = false;
    // The first send after the peer has gone can still succeed, as it only fills the local send
    // buffer; a later one fails once the peer's reset has come back. The loop allows about one
    // second (200 times 5 ms).
    for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
        failed = !client.Send("NICK x\r\n", 8);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(failed) << "sending to a closed peer never failed";
    // Kept in a variable because taking the error resets it, and the value is needed for both
    // comparisons and the message.
    int error = client.TakeLastError();
    EXPECT_TRUE(error == aSocketReset || error == aSocketAborted) << error;
}

TEST_F(ConnectedPair, CloseKeepsTheFlagAndLaterCallsFailOnTheMissingHandle)
{
    client.Close();
    EXPECT_EQ(client.GetHandle(), 0u);
    EXPECT_TRUE(client.IsConnected()) << "Close does not clear the connected flag";
    // With the flag still set, Send and Receive do not take the quiet path of a never connected
    // socket, where Receive gives 0 and no error is recorded; here they fail and leave an error.
    EXPECT_FALSE(client.Send("x", 1));
    EXPECT_EQ(client.TakeLastError(), aSocketNotSocket);
    EXPECT_EQ(client.Receive(buffer, sizeof(buffer), 1), -1);
    EXPECT_EQ(client.TakeLastError(), aSocketNotSocket);
}

TEST(SocketLibrary, EachObjectHoldsItOnceAndClosingTwiceReleasesOnce)
{
    // Counts are compared with this starting value, since other objects in the process may already
    // hold the library.
    int before = aSocketBase::GetLibraryUsers();
    {
        aSocketTCP socket(aSocketBase::ModePolled);
        EXPECT_EQ(aSocketBase::GetLibraryUsers(), before + 1);
        socket.Close();
        EXPECT_EQ(aSocketBase::GetLibraryUsers(), before);
        socket.Close();
        EXPECT_EQ(aSocketBase::GetLibraryUsers(), before);

        EXPECT_TRUE(socket.Create()) << "a closed socket may open a new handle";
        EXPECT_EQ(aSocketBase::GetLibraryUsers(), before + 1);
    }
    EXPECT_EQ(aSocketBase::GetLibraryUsers(), before) << "the destructor closes the reopened handle";

    {
        aSocketTCP listener(aSocketBase::ModePolled);
        unsigned short port = ListenOnFreePort(listener);
        aSocketTCP client(1);
        ASSERT_TRUE(client.Connect(aSocketAddress(Loopback, port)));
        AcceptedSocket accepted = AcceptSoon(listener);
        ASSERT_TRUE(accepted);
        // The three holders are the listener, the client and the accepted socket; listening and
        // connecting add nothing of their own.
        EXPECT_EQ(aSocketBase::GetLibraryUsers(), before + 3) << "an accepted socket holds it too";
    }
    EXPECT_EQ(aSocketBase::GetLibraryUsers(), before);
}

// The relay's use: a worker thread connects while the main thread only looks at the flag.
class ConnectThread : public aThread {
public:
    // Only a reference to the socket is kept, so the socket must outlive the thread; the test
    // declares it before the worker for that reason.
    ConnectThread(aSocketTCP& socket, unsigned short port) : m_socket(socket), m_port(port) {}
    // Returns 1 or -1 but never 0, because 0 in the report means that the connect has not
    // finished.
    int Run(int) override { return m_socket.Connect(aSocketAddress(Loopback, m_port)) ? 1 : -1; }
    void OnFinished(int result) override { report.store(result); }
    // Atomic because the test thread polls it while the worker is still running.
    std::atomic<int> report{0};

private:
    aSocketTCP& m_socket;
    unsigned short m_port;
};

TEST(SocketTCP, ConnectOnAWorkerThread)
{
    aSocketTCP listener(aSocketBase::ModePolled);
    unsigned short port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);

    aSocketTCP link(aSocketBase::ModePolled);
    ConnectThread worker(link, port);
    worker.Start(0);
    worker.Go();
    // Ends on failure as well as success, since -1 also differs from 0; the outcome is checked
    // after Wait.
    while (worker.report.load() == 0) {
        link.IsConnected(); // the one thing the owner may look at meanwhile
        std::this_thread::sleep_for(1ms);
    }
    worker.Wait();
    EXPECT_EQ(worker.report.load(), 1);
    EXPECT_TRUE(link.IsConnected());
    AcceptedSocket accepted = AcceptSoon(listener);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(link.Send("PASS", 4));
    char buffer[8] = {};
    EXPECT_EQ(ReceiveSoon(*accepted, buffer, sizeof(buffer) - 1), 4);
}

TEST(SocketUDP, DatagramsCarryTheSenderAddress)
{
    aSocketUDP receiver(aSocketBase::ModePolled);
    EXPECT_EQ(receiver.GetType(), 2);
    std::mt19937 random(std::random_device{}());
    unsigned short port = 0;
    // Repeats the search for a free port because ListenOnFreePort works on TCP listeners only.
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
        unsigned short candidate = static_cast<unsigned short>(20000 + random() % 30000);
        if (receiver.Bind(aSocketAddress(Loopback, candidate)))
            port = candidate;
    }
    ASSERT_NE(port, 0);
    EXPECT_EQ(receiver.GetPort(), port);

    char buffer[32] = {};
    aSocketAddress sender;
    // A timed-out ReceiveFrom returns 0, unlike the TCP Receive, which returns 1 and a zero byte.
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), 1000, sender), 0) << "nothing sent yet";

    aSocketUDP client(aSocketBase::ModePolled);
    // The client is never bound, so the system assigns it a port when it sends; that is why the
    // sender's port is only checked to be nonzero.
    ASSERT_TRUE(client.SendTo(aSocketAddress(Loopback, port), "hello", 5));
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), 2000000, sender), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_STREQ(sender.GetIP().GetBuffer(), Loopback);
    EXPECT_NE(sender.GetPort(), 0);
}

} // namespace
