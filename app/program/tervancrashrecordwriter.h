// tervancrashrecordwriter.h - the crash record sealed and written by a thread of its own, so that the relay thread only puts its body together.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "athread.h"
#include "tervanconnectionstate.h"

// Takes the body of a relay state (WriteRelayStateBody's), checksums it, wraps it as a crash record and
// rewrites the record file with it. Only the newest body counts: one that still waits when the next
// comes is replaced. The writer must outlive its thread: Finish ends it.
class TervanCrashRecordWriter : public aThread {
public:
    // Starts the thread; false when the system made none (the caller then writes the record itself).
    bool Begin();
    // Hands a body over to be written into file; never waits for the write.
    void Submit(TervanStateHandle file, std::string body);
    // Writes what waits, then ends the thread and waits for it.
    void Finish();
    // True once after a write failed, with the reason; the next Submit tries again.
    bool TakeFailure(std::string& why);

protected:
    int Run(int argument) override;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock:
    bool m_waiting = false; // a body waits in m_body
    TervanStateHandle m_file = 0;
    std::string m_body;
    bool m_finish = false;
    bool m_failed = false;
    std::string m_why;
};

// What the writer does with one body, on whichever thread calls it.
bool WriteCrashRecordFile(TervanStateHandle file, const std::string& body, std::string& why);
