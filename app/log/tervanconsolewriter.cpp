// tervanconsolewriter.cpp - the console writer thread and its bounded queue.
#include "tervanconsolewriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "adatetime.h"
#include "amemory.h"
#include "athread.h"
#include "tervanconsoleoutput.h"
#include "tervanconsolequeue.h"
#include "tervanwriterwait.h"

namespace {

// Far more than a burst of connection events needs; small enough not to matter in memory.
const unsigned QueueCapacity = 256 * 1024;
// How long the exit waits for a console that takes nothing.
const auto GiveUpAfterStall = std::chrono::seconds(2);

// The time of day as the console lines carry it.
struct TimeStamp {
    char text[16];
    TimeStamp()
    {
        aDateTime now = aDateTime::Now();
        std::snprintf(text, sizeof(text), "[%02d:%02d:%02d] ", now.GetHour(), now.GetMinute(), now.GetSecond());
    }
};

class ConsoleWriter : public aThread {
public:
    ConsoleWriter()
        : m_queue(QueueCapacity)
    {
    }

    void Add(const char* stamp, const char* text, unsigned length)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queue.Push(stamp, text, length);
        if (m_wait.MustWake())
            m_changed.notify_all();
    }

    // True when everything was written; false when the console took nothing for too long.
    bool Drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (HasWork() || m_inWrite.load()) {
            unsigned before = m_queue.GetSize();
            bool moved = m_changed.wait_for(lock, GiveUpAfterStall, [&] {
                return !(HasWork() || m_inWrite.load()) || m_queue.GetSize() != before;
            });
            if (!moved)
                return false;
        }
        m_finished = true;
        m_changed.notify_all();
        return true;
    }

    void WriteNowWithoutLocks()
    {
        if (m_inWrite.load())
            return;
        const char* bytes = nullptr;
        unsigned length = m_queue.Front(bytes);
        if (length > 0 && WriteToConsole(bytes, length)) {
            m_queue.Pop(length); // the ring may continue at its start
            length = m_queue.Front(bytes);
            if (length > 0)
                WriteToConsole(bytes, length);
        }
    }

    int Run(int) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wait.Until(m_changed, lock, [&] { return m_finished || HasWork(); });
            if (m_finished)
                return 0;
            if (m_queue.GetSize() == 0) {
                // Only dropped lines are left: the console moved again, so their count comes next.
                m_queue.PushDropReport(TimeStamp().text);
                continue;
            }
            const char* bytes = nullptr;
            unsigned length = m_queue.Front(bytes);
            m_inWrite.store(true);
            lock.unlock();
            WriteToConsole(bytes, length); // a console that cannot take the lines loses them
            lock.lock();
            m_inWrite.store(false);
            m_queue.Pop(length);
            m_changed.notify_all();
        }
    }

private:
    bool HasWork() const { return m_queue.GetSize() > 0 || m_queue.GetDropped() > 0; }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    TervanWriterWait m_wait;
    TervanConsoleQueue m_queue;
    std::atomic<bool> m_inWrite{false};
    bool m_finished = false;
};

std::atomic<ConsoleWriter*> g_writer{nullptr};

void WriteDirectly(const char* stamp, const char* text, unsigned length)
{
    unsigned stampLength = 0;
    while (stamp[stampLength] != '\0')
        ++stampLength;
    // A console that cannot be written is skipped.
    if (WriteToConsole(stamp, stampLength) && WriteToConsole(text, length))
        WriteToConsole("\n", 1);
}

} // namespace

void StartConsoleWriter()
{
    if (g_writer.load())
        return;
    ConsoleWriter* writer = A_NEW ConsoleWriter();
    writer->Start(0);
    if (writer->StartFailed()) {
        A_DELETE(writer); // no thread: lines stay written at once
        return;
    }
    writer->Go();
    g_writer.store(writer);
}

void StopConsoleWriter()
{
    ConsoleWriter* writer = g_writer.exchange(nullptr);
    if (!writer)
        return;
    if (!writer->Drain())
        return; // the thread is stuck in a write: it and its queue stay until the process ends
    writer->Wait();
    A_DELETE(writer);
}

void WriteConsoleLine(const char* stamp, const char* text, unsigned length)
{
    ConsoleWriter* writer = g_writer.load();
    if (writer)
        writer->Add(stamp, text, length);
    else
        WriteDirectly(stamp, text, length);
}

void WriteQueuedConsoleLinesNow()
{
    ConsoleWriter* writer = g_writer.load();
    if (writer)
        writer->WriteNowWithoutLocks();
}
