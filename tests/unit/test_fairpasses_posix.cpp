// The frame loop's classes with real sockets: game servers whose peers have closed wait as crowd
// work, so a crowd leaving at once does not hold up a game server whose line arrives behind it.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "amemory.h"
#include "asocket.h"
#include "coretestsupport.h"
#include "tervanbase.h"
#include "tervanloop.h"
#include "tervanpassslice.h"
#include "tervansocketwatch.h"

namespace {

long long g_workDone = 0;
long long WorkClock()
{
    return g_workDone;
}

const long long WorkMicroseconds = 100;
const long long SliceMicroseconds = 1000; // ten visits a pass

// An object that relays for a hosted game, with one socket of a connected pair (the other end is
// the test's); each visit reads what came and notes it.
class Relayer : public TervanBase {
public:
    Relayer(std::vector<std::string>& journal, std::string name, int descriptor)
        : m_journal(journal)
        , m_name(std::move(name))
        , m_socket(aSocketTCP::Adopt(aSocketBase::ModePolled, static_cast<aSocketHandle>(descriptor),
                                     aSocketAddress(), true))
        , m_watch(this)
    {
        m_watch.Attach(m_socket);
    }
    ~Relayer() override { Shutdown(); }

    void Frame() override
    {
        g_workDone += WorkMicroseconds;
        m_journal.push_back(m_name);
        char buffer[64];
        if (m_watch.TakeReadable() && m_socket && m_socket->ReceiveNow(buffer, sizeof(buffer)) == 0)
            Kill(); // its peer has gone
    }
    void Shutdown() override
    {
        m_watch.Detach();
        A_DELETE(m_socket);
        m_socket = nullptr;
    }

private:
    std::vector<std::string>& m_journal;
    std::string m_name;
    aSocketTCP* m_socket;
    TervanSocketWatch m_watch;
};

TEST(FairPassesPosix, CrowdWhosePeersClosedDoesNotHoldUpALineBehindIt)
{
    ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind";
    ASSERT_TRUE(OpenFrameLoopWait());
    std::vector<std::string> journal;
    const int crowdSize = 40;
    std::vector<int> peers;
    for (int i = 0; i < crowdSize + 1; ++i) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        A_NEW Relayer(journal, i < crowdSize ? "c" + std::to_string(i) : "bystander", pair[0]);
        peers.push_back(pair[1]);
    }
    for (int i = 0; i < crowdSize; ++i)
        close(peers[static_cast<size_t>(i)]); // the crowd leaves at once
    ASSERT_EQ(write(peers.back(), "x", 1), 1); // and the bystander's line comes behind it
    RunFramePass(); // every first visit, then one wait that sees all of them
    journal.clear();

    SetFramePassSlice(SliceMicroseconds, WorkClock);
    RunFramePass();
    SetFramePassSlice(TervanPassSlice::DefaultMicroseconds);

    // The classes take turns: the bystander comes first or second, not behind the crowd.
    ASSERT_GE(journal.size(), 2u);
    EXPECT_TRUE(journal[0] == "bystander" || journal[1] == "bystander")
        << "served behind the crowd: " << testing::PrintToString(journal);
    coretest::ResetProcessObjects();
    close(peers.back());
    CloseFrameLoopWait();
}

} // namespace
