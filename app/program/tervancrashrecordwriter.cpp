// tervancrashrecordwriter.cpp - the crash record's checksum and write, off the relay thread, to two files by turns.
#include "tervancrashrecordwriter.h"

#include <utility>

#include "tervancrashrecord.h"
#include "tervancrashstoreplatform.h"

TervanCrashRecordWriter::TervanCrashRecordWriter(TervanStateHandle first, TervanStateHandle second,
                                                 std::uint64_t firstSequence)
    : m_files{first, second}
    , m_sequence(firstSequence)
{
}

bool TervanCrashRecordWriter::Begin()
{
    Start(0);
    if (StartFailed())
        return false;
    Go();
    return true;
}

void TervanCrashRecordWriter::Submit(std::string body)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_body = std::move(body);
        m_waiting = true;
    }
    m_changed.notify_one();
}

void TervanCrashRecordWriter::Finish()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_finish = true;
    }
    m_changed.notify_one();
    Wait();
}

// A later write that succeeds does not clear a failure, and two failures between calls leave only
// the later reason.
bool TervanCrashRecordWriter::TakeFailure(std::string& why)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_failed)
        return false;
    m_failed = false;
    why = std::move(m_why);
    m_why.clear();
    return true;
}

bool TervanCrashRecordWriter::WriteNow(const std::string& body, std::string& why)
{
    // A failure moves neither turn nor number: if record 7 is in file 0 and writing 8 to file 1
    // fails, the next body also goes to file 1 as 8.
    if (!RewriteRecordFile(m_files[m_turn], WrapCrashRecord(SealRelayState(body), m_sequence), why))
        return false; // the other file still holds the last whole record; this one is tried again
    m_turn ^= 1;
    ++m_sequence;
    return true;
}

int TervanCrashRecordWriter::Run(int)
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        // The condition is tested before sleeping too, so a notify that came during a write is not
        // lost.
        m_changed.wait(hold, [this] { return m_waiting || m_finish; });
        // Tested before m_finish, so a body submitted ahead of Finish is still written.
        if (!m_waiting)
            return 0; // finishing, and nothing waits
        const std::string body = std::move(m_body);
        m_body.clear();
        m_waiting = false;
        // Unlocked for the write, so that Submit never waits for it.
        hold.unlock();
        std::string why;
        const bool written = WriteNow(body, why);
        hold.lock();
        // The failed body is not kept; the relay thread must submit another after TakeFailure.
        if (!written) {
            m_failed = true;
            m_why = why;
        }
    }
}
