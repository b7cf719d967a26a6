// fuzzsupport.h - what the fuzz targets share: a quiet scratch working directory, the settings and
// frame clock the program's classes expect, and a connection built around a loopback socket pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amemory.h"
#include "amemorytracker.h"
#include "asocket.h"
#include "tervanconnection.h"
#include "tervanlinereader.h"
#include "tervanframemanager.h"
#include "tervansettings.h"

namespace fuzzsupport {

// Aborts the run with a message: the fuzzer reports the input that got here.
inline void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// Calls lineHandler(bytes, length) for each whole, non-empty line of the input, as the relay's own
// line reader hands them out (zero bytes removed, over-long lines dropped; the input is fed in reads
// of at most one batch, and a last line without its line feed is handed out as the held text is).
template <typename LineHandler>
void ForEachLine(const uint8_t* data, size_t size, LineHandler lineHandler)
{
    TervanLineReader reader;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t at = 0;
    do {
        size_t part = size - at < TervanLineReader::MaxBatchBytes ? size - at : TervanLineReader::MaxBatchBytes;
        reader.Feed(bytes + at, static_cast<unsigned>(part));
        at += part;
        const char* line = nullptr;
        unsigned length = 0;
        TervanLineReader::Next next;
        while ((next = reader.NextLine(line, length)) != TervanLineReader::Next::End) {
            if (next == TervanLineReader::Next::Line)
                lineHandler(line, length);
        }
    } while (at < size);
    std::string held;
    if (reader.TakeHeldLine(held))
        lineHandler(held.data(), static_cast<unsigned>(held.size()));
}

// Works in a fresh directory of its own and sends the event log's console lines nowhere, once.
inline void EnterScratchDirectory()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tervan-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0]) || chdir(pattern.c_str()) != 0)
        std::abort();
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    // AddressSanitizer already poisons new and freed memory; the tracker's fill patterns only cost time.
    aMemorySwitches switches = aMemoryGetSwitches();
    switches.fillAreas = false;
    aMemorySetSwitches(switches);
}

// The settings (defaults, no file), the frame clock, and one connection whose game-server socket is
// the accepted end of a loopback pair. The test end is drained after every input so that what the
// connection sends never piles up.
class RelayBench {
public:
    RelayBench()
    {
        EnterScratchDirectory();
        g_settings = A_NEW TervanSettings();
        g_settings->WriteLog = false;
        g_settings->FakePing = true;
        g_settings->IgnoreUsers.Add(aString("troll"));
        g_settings->IgnoreUsers.Add(aString("Spam.Bot"));
        g_settings->IgnoreList.Prepare(g_settings->IgnoreUsers);
        g_frameManager = A_NEW TervanFrameManager();

        m_listener = A_NEW aSocketTCP(aSocketBase::ModePolled);
        aSocketAddress any(aString("127.0.0.1"), 0);
        if (!m_listener->Listen(any))
            std::abort();
        unsigned short port = BoundPort();
        m_peer = A_NEW aSocketTCP(aSocketBase::ModePolled);
        if (!m_peer->Connect(aSocketAddress(aString("127.0.0.1"), port)))
            std::abort();
        aSocketTCP* accepted = nullptr;
        for (int i = 0; i < 1000 && !accepted; ++i)
            accepted = m_listener->Accept(aSocketBase::ModePolled);
        if (!accepted)
            std::abort();
        connection = A_NEW TervanConnection(accepted, port);
    }

    // Reads and discards what the connection sent to the game server.
    void Drain()
    {
        char buffer[4096];
        for (int i = 0; i < 64; ++i) {
            int received = m_peer->Receive(buffer, sizeof(buffer), 0);
            if (received <= 1)
                break;
        }
    }

    TervanConnection* connection = nullptr;

private:
    // The port that the system chose for the listener.
    unsigned short BoundPort()
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (getsockname(static_cast<int>(m_listener->GetHandle()), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        return ntohs(address.sin_port);
    }

    aSocketTCP* m_listener = nullptr;
    aSocketTCP* m_peer = nullptr;
};

} // namespace fuzzsupport
