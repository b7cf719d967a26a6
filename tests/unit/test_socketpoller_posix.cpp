// The readiness wait on Linux: no limit at 1,024 descriptors (select's FD_SETSIZE) nor at 1,024 ready
// sockets in one wait, descriptor numbers that come back after a failed registration, and a peer's
// close told apart from data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "asocketpoller.h"

namespace {

TEST(SocketPollerPosix, DescriptorAboveOneThousandAndTwentyFourIsWatched)
{
    const int wanted = 1500;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur <= static_cast<rlim_t>(wanted)) {
        if (limit.rlim_max <= static_cast<rlim_t>(wanted))
            GTEST_SKIP() << "SKIPPED: the hard open-file limit (" << limit.rlim_max << ") is below " << wanted;
        limit.rlim_cur = wanted + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int high = fcntl(pair[0], F_DUPFD, wanted);
    ASSERT_GE(high, wanted);

    aSocketPoller wait;
    int tag = 0;
    int error = 0;
    ASSERT_TRUE(wait.Watch(static_cast<aSocketHandle>(high), &tag, true, false, error));
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    ASSERT_EQ(wait.Wait(10000), 1);
    EXPECT_EQ(wait.GetEvent(0).context, &tag);
    EXPECT_TRUE(wait.GetEvent(0).readable);

    close(high);
    close(pair[0]);
    close(pair[1]);
}

// One wait reports every ready socket, however many: with room for fewer events the system reports
// them by turns over several waits, and a socket left out of one wait is served a pass later than the
// others. Here 1,500 descriptors of one readable socket are all ready at once.
TEST(SocketPollerPosix, OneWaitReportsEveryReadySocketBeyondOneThousandAndTwentyFour)
{
    const int ready = 1500;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = static_cast<rlim_t>(ready + 64);
    if (limit.rlim_cur < needed) {
        if (limit.rlim_max < needed)
            GTEST_SKIP() << "SKIPPED: the hard open-file limit (" << limit.rlim_max << ") is below " << needed;
        limit.rlim_cur = needed;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);

    aSocketPoller wait;
    std::vector<int> copies;
    std::vector<int> tags(static_cast<size_t>(ready), 0);
    for (int i = 0; i < ready; ++i) {
        const int copy = dup(pair[0]);
        ASSERT_GE(copy, 0);
        copies.push_back(copy);
        int error = 0;
        ASSERT_TRUE(wait.Watch(static_cast<aSocketHandle>(copy), &tags[static_cast<size_t>(i)], true, false, error));
    }
    const int count = wait.Wait(10000);
    EXPECT_EQ(count, ready);
    std::set<const void*> reported;
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(wait.GetEvent(i).readable);
        reported.insert(wait.GetEvent(i).context);
    }
    EXPECT_EQ(reported.size(), static_cast<size_t>(ready)) << "a socket was reported twice";

    for (int copy : copies) {
        wait.Forget(static_cast<aSocketHandle>(copy));
        close(copy);
    }
    close(pair[0]);
    close(pair[1]);
}

// A change of a registration fails when the socket was closed meanwhile (the system took it out of
// its set by itself); the watcher then takes it as unregistered and never forgets it. The next socket
// that gets the number must still be registered and reported, whether it asks for reading at first
// (a new link) or for nothing first and reading later.
TEST(SocketPollerPosix, NumberOfASocketWhoseRegistrationFailedIsRegisteredAfreshForTheNextSocket)
{
    struct Case {
        const char* name;
        bool firstWantsNothing;
    };
    const Case cases[] = {{"reading at once", false}, {"nothing first, then reading", true}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        aSocketPoller wait;
        int error = 0;
        int oldPair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, oldPair), 0);
        int oldTag = 0;
        ASSERT_TRUE(wait.Watch(static_cast<aSocketHandle>(oldPair[0]), &oldTag, true, false, error));
        const int number = oldPair[0];
        close(oldPair[0]);
        EXPECT_FALSE(wait.Watch(static_cast<aSocketHandle>(number), &oldTag, true, true, error));
        close(oldPair[1]);

        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        int descriptor = pair[0] == number ? pair[0] : fcntl(pair[0], F_DUPFD, number);
        ASSERT_EQ(descriptor, number) << "the number did not come back; the case shows nothing";
        int tag = 0;
        if (each.firstWantsNothing) {
            ASSERT_TRUE(wait.Watch(static_cast<aSocketHandle>(descriptor), &tag, false, false, error));
        }
        ASSERT_TRUE(wait.Watch(static_cast<aSocketHandle>(descriptor), &tag, true, false, error)) << "error " << error;
        ASSERT_EQ(write(pair[1], "x", 1), 1);
        ASSERT_EQ(wait.Wait(10000), 1);
        EXPECT_EQ(wait.GetEvent(0).context, &tag);
        EXPECT_TRUE(wait.GetEvent(0).readable);
        wait.Forget(static_cast<aSocketHandle>(descriptor));
        if (descriptor != pair[0])
            close(descriptor);
        close(pair[0]);
        close(pair[1]);
    }
}

// The loop serves a socket whose peer has gone as crowd work: the wait tells that apart from data.
TEST(SocketPollerPosix, PeersCloseIsToldApartFromData)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    aSocketPoller wait;
    int tag = 0;
    int error = 0;
    ASSERT_TRUE(wait.Watch(static_cast<aSocketHandle>(pair[0]), &tag, true, false, error));

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    ASSERT_EQ(wait.Wait(10000), 1);
    EXPECT_TRUE(wait.GetEvent(0).readable);
    EXPECT_FALSE(wait.GetEvent(0).closing) << "data alone";
    char byte = 0;
    ASSERT_EQ(read(pair[0], &byte, 1), 1);

    close(pair[1]);
    ASSERT_EQ(wait.Wait(10000), 1);
    EXPECT_TRUE(wait.GetEvent(0).readable);
    EXPECT_TRUE(wait.GetEvent(0).closing) << "the peer has closed";
    wait.Forget(static_cast<aSocketHandle>(pair[0]));
    close(pair[0]);
}

} // namespace
