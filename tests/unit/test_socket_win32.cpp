// Tests of the Windows side of the sockets: every socket object starts Windows Sockets once and
// closing its handle releases it once, so the system's count of starts stays balanced.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <memory>
#include <vector>

#include "amemory.h"
#include "asocket.h"
#include "athread.h"
#include "relaypeer.h"

namespace {

// The process's count of outstanding WSAStartup calls, read by calling WSACleanup until it fails
// and then starting the library as often again. The last WSACleanup resets every open socket of
// the process, so only sockets that are about to be destroyed may be open during the count.
int WindowsSocketsStarts()
{
    int count = 0;
    while (WSACleanup() == 0)
        ++count;
    for (int i = 0; i < count; ++i) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    return count;
}

struct TrackedSocketDeleter {
    void operator()(aSocketTCP* socket) const { A_DELETE(socket); }
};

TEST(SocketWin32, EverySocketObjectStartsWindowsSocketsOnceAndClosingReleasesItOnce)
{
    const int before = WindowsSocketsStarts();

    {
        aSocketTCP socket(aSocketBase::ModePolled);
        socket.Close();
        socket.Close();
        EXPECT_EQ(WindowsSocketsStarts(), before) << "closed twice, released once";
        EXPECT_TRUE(socket.Create());
        EXPECT_EQ(WindowsSocketsStarts(), before + 1) << "a new handle holds it again";
    }
    EXPECT_EQ(WindowsSocketsStarts(), before) << "the destructor closes the new handle";

    {
        aSocketUDP datagrams(0);
        EXPECT_EQ(WindowsSocketsStarts(), before + 1);
    }
    EXPECT_EQ(WindowsSocketsStarts(), before);

    {
        aSocketTCP listener(aSocketBase::ModePolled);
        ASSERT_TRUE(listener.Listen(aSocketAddress("127.0.0.1", 0)));
        aSocketTCP client(1);
        ASSERT_TRUE(client.Connect(aSocketAddress("127.0.0.1", relaytest::LocalPortOf(listener.GetHandle()))));
        std::unique_ptr<aSocketTCP, TrackedSocketDeleter> accepted;
        for (int i = 0; i < 2000 && !accepted; ++i) {
            accepted.reset(listener.Accept(aSocketBase::ModePolled));
            if (!accepted)
                Sleep(1);
        }
        ASSERT_TRUE(accepted);
        EXPECT_EQ(WindowsSocketsStarts(), before + 3) << "an accepted socket holds it like the others";
    }
    EXPECT_EQ(WindowsSocketsStarts(), before);

    aSocketAddress address;
    address.Resolve("localhost");
    address.Resolve("no-such-host.invalid");
    EXPECT_EQ(WindowsSocketsStarts(), before) << "a look-up releases what it started";
}

// A listener on 127.0.0.1 whose accept queue is full. Where the system drops further attempts
// (Linux below Wine) a connect to it hangs; Windows itself may refuse them instead.
class UnansweringListener {
public:
    UnansweringListener()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 0) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            u_long nonBlocking = 1;
            ioctlsocket(filler, FIONBIO, &nonBlocking);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(filler);
        }
        Sleep(100);
    }

    ~UnansweringListener()
    {
        for (SOCKET filler : m_fillers)
            closesocket(filler);
        closesocket(m_listener);
        WSACleanup();
    }

    unsigned short Port() const { return m_port; }

private:
    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::vector<SOCKET> m_fillers;
};

class ConnectingThread : public aThread {
public:
    ConnectingThread(aSocketTCP& socket, unsigned short port) : m_socket(socket), m_port(port) {}
    int Run(int) override { return m_socket.Connect(aSocketAddress("127.0.0.1", m_port)) ? 1 : -1; }

private:
    aSocketTCP& m_socket;
    unsigned short m_port;
};

TEST(SocketWin32, InterruptEndsAConnectThatAnotherThreadWaitsIn)
{
    UnansweringListener hung;
    ASSERT_NE(hung.Port(), 0);
    aSocketTCP socket(1);
    ConnectingThread worker(socket, hung.Port());
    worker.Start(0);
    worker.Go();
    Sleep(300);
    if (!worker.IsRunning()) {
        worker.Wait();
        GTEST_SKIP() << "this system answers a connect to a full accept queue at once";
    }

    auto interrupted = std::chrono::steady_clock::now();
    socket.Interrupt();
    EXPECT_EQ(worker.Wait(), -1);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
    EXPECT_LT(waited.count(), 1000) << "milliseconds from the interrupt to the end of the connect";
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.TakeLastError(), aSocketReset) << "ends as on other platforms";
}

TEST(SocketWin32, ConnectLeavesTheSocketBlockingAndReportsARefusal)
{
    aSocketTCP listener(aSocketBase::ModePolled);
    ASSERT_TRUE(listener.Listen(aSocketAddress("127.0.0.1", 0)));
    aSocketTCP client(1);
    ASSERT_TRUE(client.Connect(aSocketAddress("127.0.0.1", relaytest::LocalPortOf(listener.GetHandle()))));
    // A blocking receive waits out its time limit; a non-blocking one would report would-block.
    DWORD limit = 100;
    setsockopt(static_cast<SOCKET>(client.GetHandle()), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof(limit));
    char buffer[8];
    EXPECT_EQ(client.Receive(buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(client.TakeLastError(), aSocketTimedOut);

    aSocketTCP refused(1);
    EXPECT_FALSE(refused.Connect(aSocketAddress("127.0.0.1", relaytest::UnusedPort())));
    EXPECT_EQ(refused.TakeLastError(), aSocketRefused);
}

} // namespace
