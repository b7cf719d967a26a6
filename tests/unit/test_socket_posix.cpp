// Tests of the POSIX side of the sockets: error numbers, resets, signals and descriptor numbering.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "amemory.h"
#include "asocket.h"
#include "descriptorsusedup_posix.h"

namespace {

using namespace std::chrono_literals;

TEST(SocketPosix, SystemErrorsMapToWindowsSocketsNumbers)
{
    struct Case {
        int system;
        int expected;
    };
    const Case cases[] = {
        {EWOULDBLOCK, 10035}, {EAGAIN, 10035}, {EINPROGRESS, 10036}, {EALREADY, 10037},
        {ENOTSOCK, 10038}, {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040}, {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050}, {ENETUNREACH, 10051},
        {ENETRESET, 10052}, {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {EPIPE, 10054},
        {ENOBUFS, 10055}, {EISCONN, 10056}, {ENOTCONN, 10057}, {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065},
        {EBADF, 10009}, {EINTR, 10004}, {EACCES, 10013}, {EFAULT, 10014}, {EINVAL, 10022},
        {EMFILE, 10024},
        // Numbers without an equivalent pass through and cannot be taken for a listed code.
        {ENOENT, ENOENT}, {ENOMEM, ENOMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(aSocketMapSystemError(c.system), c.expected);
    }
}

struct TrackedSocketDeleter {
    void operator()(aSocketTCP* socket) const { A_DELETE(socket); }
};
using AcceptedSocket = std::unique_ptr<aSocketTCP, TrackedSocketDeleter>;

// A polled listener on a free loopback port, a blocking client connected to it, the accepted side.
class PosixPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
            unsigned short candidate = static_cast<unsigned short>(20000 + random() % 30000);
            if (listener.Listen(aSocketAddress("127.0.0.1", candidate)))
                port = candidate;
        }
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.Connect(aSocketAddress("127.0.0.1", port)));
        for (int attempt = 0; attempt < 5000 && !server; ++attempt) {
            server.reset(listener.Accept(aSocketBase::ModePolled));
            if (!server)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(server);
    }

    aSocketTCP listener{aSocketBase::ModePolled};
    aSocketTCP client{1};
    AcceptedSocket server;
    unsigned short port = 0;
    char buffer[32] = {};
};

TEST_F(PosixPair, ReadAfterAResetReportsConnectionReset)
{
    // Close the client with a reset instead of an orderly close; Close would shut down first and
    // send the orderly close. The descriptor number is refilled so the client's own Close later
    // cannot hit anything else.
    int descriptor = static_cast<int>(client.GetHandle());
    linger abort = {1, 0};
    ASSERT_EQ(setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    int placeholder = open("/dev/null", O_RDONLY);
    ASSERT_GE(placeholder, 0);
    ::close(descriptor);
    ASSERT_EQ(dup2(placeholder, descriptor), descriptor);
    ::close(placeholder);

    int result = 1;
    for (int attempt = 0; attempt < 500 && result == 1 && buffer[0] == '\0'; ++attempt)
        result = server->Receive(buffer, sizeof(buffer) - 1, 10000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server->TakeLastError(), aSocketReset);
}

TEST_F(PosixPair, SendToAGonePeerRaisesNoSignal)
{
    // The default action of SIGPIPE ends the process; a send must never raise it.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    server.reset();
    bool failed = false;
    for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
        failed = !client.Send("QUIT\r\n", 6);
        std::this_thread::sleep_for(5ms);
    }
    std::signal(SIGPIPE, previous);
    EXPECT_TRUE(failed);
    EXPECT_EQ(client.TakeLastError(), aSocketReset);
}

TEST_F(PosixPair, AcceptedPolledSocketNeverBlocksOnAFullSendBuffer)
{
    // The client never reads; a blocking socket would stall once the buffers are full.
    std::atomic<bool> done{false};
    bool refused = false;
    std::thread sender([&] {
        std::string block(64 * 1024, 'x');
        for (int attempt = 0; attempt < 1000 && !refused; ++attempt)
            refused = !server->Send(block.data(), static_cast<int>(block.size()));
        done = true;
    });
    for (int waited = 0; waited < 5000 && !done.load(); ++waited)
        std::this_thread::sleep_for(1ms);
    bool stalled = !done.load();
    if (stalled)
        client.Close(); // lets the stalled send fail so the thread can end
    sender.join();
    ASSERT_FALSE(stalled) << "Send blocked on a full buffer";
    EXPECT_TRUE(refused);
    EXPECT_EQ(server->TakeLastError(), aSocketWouldBlock);
}

TEST(SocketPosix, SocketNeverTakesHandleZeroWhenStandardInputIsClosed)
{
    int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    aSocketHandle handle;
    {
        aSocketTCP socket(aSocketBase::ModePolled);
        handle = socket.GetHandle();
    }
    int zeroAfter = dup2(savedInput, 0);
    ::close(savedInput);
    ASSERT_EQ(zeroAfter, 0);
    EXPECT_NE(handle, 0u) << "handle 0 means no socket";
}

TEST(SocketPosix, AtTheDescriptorLimitSocketsReportTooManyOpenAndAWaitingConnectionIsShed)
{
    aSocketTCP listener(aSocketBase::ModePolled);
    std::mt19937 random(std::random_device{}());
    unsigned short port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        unsigned short candidate = static_cast<unsigned short>(20000 + random() % 30000);
        if (listener.Listen(aSocketAddress("127.0.0.1", candidate)))
            port = candidate;
    }
    ASSERT_NE(port, 0);
    aSocketTCP client(aSocketBase::ModePolled);
    aSocketTCP second(aSocketBase::ModePolled); // its handle is made now; it connects at the limit
    ASSERT_TRUE(client.Connect(aSocketAddress("127.0.0.1", port)));
    {
        DescriptorsUsedUp used;
        ASSERT_TRUE(used.NoneLeft());

        aSocketTCP late(1);
        EXPECT_FALSE(late.Connect(aSocketAddress("127.0.0.1", port)));
        EXPECT_EQ(late.TakeLastError(), aSocketTooManyOpen) << "the failed open is what is reported";

        EXPECT_EQ(listener.Accept(aSocketBase::ModePolled), nullptr);
        EXPECT_EQ(listener.TakeLastError(), aSocketTooManyOpen);
        EXPECT_TRUE(listener.ShedWaiting()) << "the reserve descriptor makes room for it";
        EXPECT_FALSE(listener.ShedWaiting());
        EXPECT_EQ(listener.TakeLastError(), aSocketWouldBlock) << "the backlog is empty now";

        ASSERT_TRUE(second.Connect(aSocketAddress("127.0.0.1", port)));
        EXPECT_TRUE(listener.ShedWaiting()) << "the reserve was taken again after the first";
    }
    for (aSocketTCP* shed : {&client, &second}) {
        char byte = 'x';
        EXPECT_EQ(shed->Receive(&byte, 1, 5000000), 0) << "a shed connection is closed, not left waiting";
    }
}

} // namespace
