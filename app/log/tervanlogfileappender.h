// tervanlogfileappender.h - Tervan.log kept open for appending, reopened after a rotation or a failed write.
#pragma once

#include <atomic>
#include <cstdio>

// Used by one thread at a time: the thread that logs until the file writer runs, then the writer.
class TervanLogFileAppender {
public:
    explicit TervanLogFileAppender(const char* name)
        : m_name(name)
    {
    }
    ~TervanLogFileAppender() { Close(); }
    TervanLogFileAppender(const TervanLogFileAppender&) = delete;
    TervanLogFileAppender& operator=(const TervanLogFileAppender&) = delete;

    // Closes the file when it was deleted or moved away, so that the next bytes go to a file of its
    // name. It looks the name up, so callers do it once per batch of lines, not once per line.
    void NoticeRotation();
    // Appends bytes (whole lines) and flushes them, opening the file when it is not open; a failed
    // write closes it, so that the next bytes open it again. False when the bytes were not written.
    bool Append(const char* bytes, unsigned length);
    void Close();

    // The open stream, for crash handlers only; null when closed.
    FILE* GetStream() const { return m_stream.load(); }

private:
    const char* m_name;
    std::atomic<FILE*> m_stream{nullptr}; // atomic: a crash handler on another thread reads it
};
