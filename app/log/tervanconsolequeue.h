// tervanconsolequeue.h - a bounded queue of console lines: whole lines go in, runs of bytes come out.
#pragma once

// Holds at most its capacity in bytes. A line that does not fit is dropped and counted, and the
// first line that fits again is preceded by one line with that count. Not synchronised: the
// writer that owns it guards it. Tervan.log's writer uses it too, with words of its own for the count.
class TervanConsoleQueue {
public:
    // The count's line reads "<count><droppedWords>"; droppedWords must outlive the queue.
    explicit TervanConsoleQueue(unsigned capacity,
                                const char* droppedWords = " log lines were not written here: the console did not take them in time.");
    ~TervanConsoleQueue();
    TervanConsoleQueue(const TervanConsoleQueue&) = delete;
    TervanConsoleQueue& operator=(const TervanConsoleQueue&) = delete;

    // Queues stamp, text (length bytes) and a line feed as one line; false when it was dropped.
    bool Push(const char* stamp, const char* text, unsigned length);
    // Queues the count of dropped lines, if any, as its own line; false when it does not fit yet.
    bool PushDropReport(const char* stamp);
    // The oldest queued bytes that lie in one piece; 0 when the queue is empty.
    unsigned Front(const char*& bytes) const;
    // Removes count bytes (at most what Front gave) from the front.
    void Pop(unsigned count);

    unsigned GetSize() const { return m_size; }
    unsigned GetDropped() const { return m_dropped; }

private:
    unsigned FreeSpace() const { return m_capacity - m_size; }
    void Append(const char* bytes, unsigned length);
    // The report line for the current count without its stamp; its length.
    unsigned FormatDropReport(char (&text)[128]) const;

    char* m_buffer;
    unsigned m_capacity;
    const char* m_droppedWords;
    unsigned m_start = 0; // index of the oldest byte
    unsigned m_size = 0;
    unsigned m_dropped = 0;
};
