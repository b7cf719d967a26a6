// tervanwriterwait.h - how the log's writer threads wait for lines: one wake-up per burst, not per line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Waking a thread is a system call on the thread that logs (the relay's, mostly), and a crowd of game
// servers arriving logs thousands of lines a second. So a writer that has just written looks again
// a moment later on its own, and only a writer that found nothing then goes to sleep and must be
// woken: a burst costs the thread that logs one wake-up, and an idle process none.
struct TervanWriterWait {
    // How long a writer that has written looks out for more lines before it sleeps; lines queued
    // meanwhile wait at most this long to be written.
    static constexpr std::chrono::milliseconds Linger{5};

    // Under the writer's lock: whether a line just queued must wake the writer.
    bool MustWake() const { return m_asleep; }

    // On the writer's thread, under its lock: returns once ready() holds.
    template <class Ready>
    void Until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Ready ready)
    {
        if (ready())
            return;
        if (changed.wait_for(lock, Linger, ready))
            return;
        m_asleep = true;
        changed.wait(lock, ready);
        m_asleep = false;
    }

private:
    bool m_asleep = false;
};
