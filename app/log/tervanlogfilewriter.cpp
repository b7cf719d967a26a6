// tervanlogfilewriter.cpp - the writer thread of Tervan.log, its bounded queue, and the lines written
// at once while it does not run.
#include "tervanlogfilewriter.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "amemory.h"
#include "tervanlogfile.h"

namespace {

const char LogFileName[] = "Tervan.log";
// Far more than a burst of connection events needs; small enough not to matter in memory.
const unsigned QueueCapacity = 256 * 1024;
// How long the exit waits for a disk that takes nothing.
const auto GiveUpAfterStall = std::chrono::seconds(2);
const char DroppedWords[] = " log lines were not written to Tervan.log: the disk did not take them in time.";

std::atomic<TervanLogFileWriter*> g_writer{nullptr};
// The file while no writer runs; used under the process-wide lock by the thread that logs.
TervanLogFileAppender g_directFile(LogFileName);

} // namespace

TervanLogFileStamp::TervanLogFileStamp(const aDateTime& when)
{
    std::snprintf(text, sizeof(text), "[%02d-%02d-%04d %02d:%02d:%02d] ", when.GetDay(), when.GetMonth(), when.GetYear(),
                  when.GetHour(), when.GetMinute(), when.GetSecond());
}

TervanLogFileWriter::TervanLogFileWriter(const char* name, unsigned capacity)
    : m_queue(capacity > MinimumCapacity ? capacity : MinimumCapacity, DroppedWords)
    , m_file(name)
{
}

void TervanLogFileWriter::Add(const char* stamp, const char* text, unsigned length)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_queue.Push(stamp, text, length);
    m_closeWanted = false; // a line for the file: the switch is on again
    if (m_wait.MustWake())
        m_changed.notify_all();
}

void TervanLogFileWriter::CloseWhenWritten()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closeWanted)
        return;
    m_closeWanted = true;
    m_changed.notify_all();
}

bool TervanLogFileWriter::Drain()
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

void TervanLogFileWriter::WriteNowWithoutLocks()
{
    FILE* stream = m_file.GetStream();
    if (m_inWrite.load() || !stream)
        return;
    const char* bytes = nullptr;
    unsigned length = m_queue.Front(bytes);
    if (length > 0 && WriteToLogFileNow(stream, bytes, length)) {
        m_queue.Pop(length); // the ring may continue at its start
        length = m_queue.Front(bytes);
        if (length > 0)
            WriteToLogFileNow(stream, bytes, length);
    }
}

void TervanLogFileWriter::WriteBatch(std::unique_lock<std::mutex>& lock)
{
    const char* bytes = nullptr;
    unsigned length = m_queue.Front(bytes);
    m_inWrite.store(true);
    lock.unlock();
    // After the batch was taken: every line in it was logged before this look.
    m_file.NoticeRotation();
    m_file.Append(bytes, length); // a file that cannot be written loses the lines
    lock.lock();
    m_inWrite.store(false);
    m_queue.Pop(length);
    m_changed.notify_all();
}

void TervanLogFileWriter::CloseFile(std::unique_lock<std::mutex>& lock)
{
    m_inWrite.store(true);
    lock.unlock();
    m_file.Close();
    lock.lock();
    m_inWrite.store(false);
    m_changed.notify_all();
}

int TervanLogFileWriter::Run(int)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wait.Until(m_changed, lock, [&] { return m_finished || HasWork() || WantsClose(); });
        if (m_finished)
            break;
        if (m_queue.GetSize() > 0)
            WriteBatch(lock);
        else if (m_queue.GetDropped() > 0)
            m_queue.PushDropReport(TervanLogFileStamp(aDateTime::Now()).text); // the disk moved again
        else
            CloseFile(lock);
    }
    lock.unlock();
    m_file.Close();
    return 0;
}

void StartLogFileWriter()
{
    aProcessLock lock; // no line is being written at once meanwhile
    if (g_writer.load())
        return;
    TervanLogFileWriter* writer = A_NEW TervanLogFileWriter(LogFileName, QueueCapacity);
    writer->Start(0);
    if (writer->StartFailed()) {
        A_DELETE(writer); // no thread: lines stay written at once
        return;
    }
    g_directFile.Close(); // the writer opens the file itself
    writer->Go();
    g_writer.store(writer);
}

void StopLogFileWriter()
{
    // Held while the queue drains, so that no line written at once overtakes a queued one.
    aProcessLock lock;
    TervanLogFileWriter* writer = g_writer.exchange(nullptr);
    if (!writer)
        return;
    if (!writer->Drain())
        return; // the thread is stuck in a write: it, its file and its queue stay until the process ends
    writer->Wait();
    A_DELETE(writer);
}

void WriteLogFileLine(const aDateTime& when, const char* text, unsigned length)
{
    TervanLogFileStamp stamp(when);
    TervanLogFileWriter* writer = g_writer.load();
    if (writer) {
        writer->Add(stamp.text, text, length);
        return;
    }
    g_directFile.NoticeRotation();
    std::string line = stamp.text;
    line.append(text, length);
    line += '\n';
    g_directFile.Append(line.data(), static_cast<unsigned>(line.size()));
}

void CloseLogFileWhenWritten()
{
    TervanLogFileWriter* writer = g_writer.load();
    if (writer)
        writer->CloseWhenWritten();
    else
        g_directFile.Close();
}

void WriteQueuedLogFileLinesNow()
{
    TervanLogFileWriter* writer = g_writer.load();
    if (writer)
        writer->WriteNowWithoutLocks();
}
