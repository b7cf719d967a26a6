// tervancrashrecordwriter.cpp - the crash record's checksum and write, off the relay thread.
#include "tervancrashrecordwriter.h"

#include <utility>

#include "tervancrashrecord.h"
#include "tervancrashstoreplatform.h"

bool WriteCrashRecordFile(TervanStateHandle file, const std::string& body, std::string& why)
{
    return RewriteRecordFile(file, WrapCrashRecord(SealRelayState(body)), why);
}

bool TervanCrashRecordWriter::Begin()
{
    Start(0);
    if (StartFailed())
        return false;
    Go();
    return true;
}

void TervanCrashRecordWriter::Submit(TervanStateHandle file, std::string body)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_file = file;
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

int TervanCrashRecordWriter::Run(int)
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_waiting || m_finish; });
        if (!m_waiting)
            return 0; // finishing, and nothing waits
        const TervanStateHandle file = m_file;
        const std::string body = std::move(m_body);
        m_body.clear();
        m_waiting = false;
        hold.unlock();
        std::string why;
        const bool written = WriteCrashRecordFile(file, body, why);
        hold.lock();
        if (!written) {
            m_failed = true;
            m_why = why;
        }
    }
}
