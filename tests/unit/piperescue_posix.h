// piperescue_posix.h - sets free code that waits in opening a named pipe, so a test of that fault
// fails instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace coretest {

// From `patience` on, and until the object ends, keeps a reader on the pipe (which frees a writer
// waiting in open) and opens and closes a writer every 50 ms (which frees a reader waiting in open,
// whose reads then end at once). Nothing happens when the code under test never waits.
class PipeRescue {
public:
    PipeRescue(const std::string& path, std::chrono::milliseconds patience)
        : m_thread([this, path, patience] { Run(path, patience); })
    {
    }
    ~PipeRescue()
    {
        m_done = true;
        m_thread.join();
        if (m_reader >= 0)
            close(m_reader);
    }
    PipeRescue(const PipeRescue&) = delete;
    PipeRescue& operator=(const PipeRescue&) = delete;

    // Whether it had to step in.
    bool SteppedIn() const { return m_steppedIn; }

private:
    void Run(const std::string& path, std::chrono::milliseconds patience)
    {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (!m_done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!m_done) {
            m_steppedIn = true;
            if (m_reader < 0)
                m_reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::atomic<bool> m_done{false};
    std::atomic<bool> m_steppedIn{false};
    int m_reader = -1;
    std::thread m_thread;
};

} // namespace coretest
