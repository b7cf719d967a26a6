// tervanlinereader.h - turns what one socket sends into whole lines: read caps, zero bytes, held partial lines.
#pragma once

#include <string>

#include "asocket.h"

struct TervanReaderState;

// Reads one socket of a connection and hands out its whole lines in order. Text after the last line
// feed is held until the rest of its line comes, or until the socket has been silent for
// PartialLineWait, when it is handed out as a line of its own. A line longer than PartialLineLimit
// is dropped whole (the caller is told, to log it) instead of being handed out in broken pieces.
//
// The bytes of a read live in a buffer shared by every reader of the process, so the lines of one
// read must be taken (NextLine until End) before any reader reads again; only the held text is
// kept per reader, and it is usually empty.
class TervanLineReader {
public:
    // One read takes at most this much from the socket; the rest waits for the next pass, so a peer
    // that sends without pause cannot hold the frame loop or fill the memory.
    static constexpr unsigned MaxBatchBytes = 16 * 1024;
    // Protocol lines are a few hundred bytes.
    static constexpr unsigned PartialLineLimit = 64 * 1024;
    // Seconds that held text waits for the rest of its line.
    static constexpr float PartialLineWait = 0.1f;

    enum class ReadResult { Data, Nothing, Closed, Failed };
    enum class Next { Line, TooLong, End };

    TervanLineReader();

    // Reads what the socket holds now (at most MaxBatchBytes), without waiting. Failed puts the
    // socket's error (a Windows Sockets number) into error; Nothing means no data had arrived.
    ReadResult ReadFrom(aSocketTCP& socket, int& error);
    // Takes bytes as if a read had returned them, at most MaxBatchBytes (for tests and the fuzz target).
    void Feed(const char* data, unsigned length);

    // The next whole, non-empty line of the last read, without its line feed; the pointer stays
    // valid until the next read of any reader. TooLong reports a line that was dropped.
    Next NextLine(const char*& line, unsigned& length);

    // Counts frame time for held text while its socket is silent; true when the text has waited
    // long enough: TakeHeldLine then hands it out.
    bool AgeHeldText(float seconds);
    // The held text as a line, emptying the reader; false when there is none (or it is being dropped).
    bool TakeHeldLine(std::string& line);
    // Seconds until held text is due, or a negative number when there is none.
    float GetSecondsUntilHeldTextIsDue() const;

    // Keeps the lines of the last read that were not taken yet, for a later pass (the caller could
    // not take more now); they come out again, in order, after TakePendingLines.
    void HoldUntakenLines();
    bool HasPendingLines() const { return m_pendingLines; }
    // Makes held lines the current batch again, as if they had just been read.
    void TakePendingLines();

    bool HasHeldText() const { return !m_held.empty() && !m_pendingLines; }
    unsigned GetHeldLength() const { return static_cast<unsigned>(m_held.size()); }
    // Forgets held text and any line being dropped (the link that sent them is gone).
    void Clear();

private:
    char* PrepareBatch();
    void FinishBatch(unsigned received);
    Next KeepRest();

    std::string m_held;   // text after the last line feed, waiting for the rest of its line
    float m_heldAge;      // frame time since text last arrived
    bool m_skipping;      // inside a line that is too long: its bytes are dropped up to its line feed
    bool m_pendingLines;  // m_held holds whole lines put back by HoldUntakenLines, not a partial line
    const char* m_cursor; // the next byte of the current batch to hand out
    const char* m_end;    // the end of the current batch

public:
    // Hand-over to a new program image: what the reader holds between passes (a batch not taken yet
    // goes as whole lines to take later), and the same put back into an empty reader.
    void ExportState(TervanReaderState& state) const;
    void ImportState(const TervanReaderState& state);
};
