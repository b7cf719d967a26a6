// tervanlogfilewriter.h - Tervan.log written by a thread of its own, so that the relay thread only queues its lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "adatetime.h"
#include "athread.h"
#include "tervanconsolequeue.h"
#include "tervanlogfileappender.h"
#include "tervanwriterwait.h"

// The date and time as Tervan.log's lines carry them: "[dd-mm-yyyy hh:mm:ss] ".
struct TervanLogFileStamp {
    char text[32];
    explicit TervanLogFileStamp(const aDateTime& when);
};

// The thread that appends queued lines to the log file. Each look takes what lies queued in one
// piece as a batch; the look for a rotated file comes after the batch is taken and before it is
// written, so a line logged after the file was moved away never goes into the moved file, and the
// look by name costs once per batch instead of once per line.
class TervanLogFileWriter : public aThread {
public:
    // The queue holds capacity bytes, at least MinimumCapacity: room for the line with the count of
    // dropped lines, which comes after everything queued has been written.
    TervanLogFileWriter(const char* name, unsigned capacity);
    static constexpr unsigned MinimumCapacity = 256;

    // Queues stamp, text and a line end; never waits for the disk. A line that does not fit is
    // counted, and the count is written as a line of its own once the disk takes lines again.
    void Add(const char* stamp, const char* text, unsigned length);
    // The log no longer goes to the file: it is closed once every queued line is written.
    void CloseWhenWritten();
    // Writes every queued line, then lets Run close the file and end. False when the disk took
    // nothing for two seconds: the thread is stuck in a write and is left to the process end.
    bool Drain();
    // For crash handlers: writes what is queued straight away, without locks or allocation;
    // skipped while the thread is inside a write, or when the file is not open.
    void WriteNowWithoutLocks();

    int Run(int) override;

private:
    bool HasWork() const { return m_queue.GetSize() > 0 || m_queue.GetDropped() > 0; }
    bool WantsClose() const { return m_closeWanted && m_file.GetStream() != nullptr; }
    // One batch: the oldest queued bytes that lie in one piece, written with the lock let go.
    void WriteBatch(std::unique_lock<std::mutex>& lock);
    void CloseFile(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    TervanWriterWait m_wait;
    TervanConsoleQueue m_queue;
    TervanLogFileAppender m_file; // touched by the thread only (and read by a crash handler)
    std::atomic<bool> m_inWrite{false};
    bool m_closeWanted = false;
    bool m_finished = false;
};

// Starts the writer of Tervan.log. Until it runs, and after it stopped, each line is written at
// once by the thread that logs it (under the process-wide lock, as every log call is).
void StartLogFileWriter();
// Writes every queued line, closes the file and ends the writer (as Drain, for two seconds at most).
void StopLogFileWriter();

// One line of Tervan.log, stamped with the given time: queued when the writer runs.
void WriteLogFileLine(const aDateTime& when, const char* text, unsigned length);
// Closes Tervan.log once the lines logged so far are in it (the WriteLog switch is off).
void CloseLogFileWhenWritten();
// For crash handlers: the queued lines of Tervan.log go to the file now.
void WriteQueuedLogFileLinesNow();
