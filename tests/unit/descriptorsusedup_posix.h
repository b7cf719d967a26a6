// descriptorsusedup_posix.h - a test helper that brings the process to its open-file limit for a while.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// Takes every descriptor up to a lowered limit, and gives all back (limit included) when it ends.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit low = m_saved;
        low.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 8);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            int descriptor = open("/dev/null", O_RDONLY);
            if (descriptor < 0)
                break;
            m_taken.push_back(descriptor);
        }
    }

    ~DescriptorsUsedUp()
    {
        for (int descriptor : m_taken)
            close(descriptor);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

    bool NoneLeft() const
    {
        int descriptor = open("/dev/null", O_RDONLY);
        if (descriptor >= 0)
            close(descriptor);
        return descriptor < 0 && errno == EMFILE;
    }

private:
    static int HighestOpenDescriptor()
    {
        int probe = dup(0);
        int highest = probe;
        close(probe);
        for (int descriptor = probe; descriptor < probe + 4096; ++descriptor) {
            if (fcntl(descriptor, F_GETFD) != -1)
                highest = descriptor;
        }
        return highest;
    }

    struct rlimit m_saved;
    std::vector<int> m_taken;
};

