// tervancrashrecordwriter.h - the crash record sealed and written by a thread of its own, so that the relay thread only puts its body together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "athread.h"
#include "tervanconnectionstate.h"

// Takes the body of a relay state (WriteRelayStateBody's), checksums it, wraps it as a crash record and
// rewrites one of two record files with it, the two by turns: while one is being written the other holds
// the last whole record, so a crash in the middle of a write loses one write, not the record. Each write
// is numbered one above the last. Only the newest body counts: one that still waits when the next comes
// is replaced. The writer must outlive its thread: Finish ends it.
class TervanCrashRecordWriter : public aThread {
public:
    // firstSequence: the number of the first write (above any record already in the files).
    TervanCrashRecordWriter(TervanStateHandle first, TervanStateHandle second, std::uint64_t firstSequence);

    // Starts the thread; false when the system made none (the caller then uses WriteNow).
    bool Begin();
    // Hands a body over to be written; never waits for the write.
    void Submit(std::string body);
    // Writes what waits, then ends the thread and waits for it.
    void Finish();
    // True once after a write failed, with the reason; the next write goes to the same file.
    bool TakeFailure(std::string& why);
    // Writes the body on the calling thread; only while no thread of the writer runs.
    bool WriteNow(const std::string& body, std::string& why);

protected:
    int Run(int argument) override;

private:
    // Touched by the writing thread only.
    TervanStateHandle m_files[2];
    unsigned m_turn = 0;
    std::uint64_t m_sequence;

    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock:
    bool m_waiting = false; // a body waits in m_body
    std::string m_body;
    bool m_finish = false;
    bool m_failed = false;
    std::string m_why;
};
