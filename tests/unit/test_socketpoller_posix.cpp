// The readiness wait on Linux has no limit at 1,024 descriptors (select's FD_SETSIZE).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace
