// relayfixture.h - drives connections over real loopback sockets with a frame clock that the test sets.
// Owns the settings, the frame clock, a fake chat server and the game servers' listening socket.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "amemory.h"
#include "aplatform.h"
#include "asocket.h"
#include "athread.h"
#include "coretestsupport.h"
#include "relaypeer.h"
#include "tervanbase.h"
#include "tervanconnection.h"
#include "tervanconnectworker.h"
#include "tervanframemanager.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervansettings.h"

namespace relaytest {

// One game server: the test's end of its socket and the connection that relays for it. The
// connection pointer is valid while the connection is registered (see RelayTest::IsRegistered).
struct GameServer {
    std::unique_ptr<PeerSocket> peer;
    TervanConnection* connection = nullptr;
};

// The login that a game server sends first, and the block the chat server then expects.
const char* const LoginLines = "CVERS 11 9472\n"
                               "PASS supersecret\n"
                               "NICK Alice\n"
                               "apgar abcdefgh 0\n"
                               "SERIAL 1234567890\n"
                               "USER UserName HostName chat.example.net :RealName\n"
                               "verchk 32512 720916\n"
                               "SETOPT 17,33\n";
const char* const LoginBlock = "CVERS 11 9472\n"
                               "PASS secret\n"
                               "NICK Alice\n"
                               "apgar abcdefgh 0\n"
                               "SERIAL 1234567890\n"
                               "USER UserName HostName irc.example.test :RealName\n"
                               "verchk 32512 720916\n"
                               "SETOPT 17,33\n";
const char* const RejoinLine = "JOINGAME #Alice 2 128 12 3 1 0 0\n";

class RelayTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind";
        m_scratch = std::make_unique<coretest::ScratchDirectory>();
        testing::internal::CaptureStdout();
        m_capturing = true;

        // The fixture drives the settings and the clock itself: out of the registry, the loop never
        // reloads the one nor measures the other.
        settings = A_NEW TervanSettings();
        frames = A_NEW TervanFrameManager();
        g_frameManager = frames;
        Unregister(settings);
        Unregister(frames);
        frames->SetFrameTime(0.0f);

        settings->WriteLog = false;
        settings->ServerIP = "127.0.0.1";
        settings->ServerPassword = "secret";
        settings->ChatHostName = "irc.example.test";
        settings->FakePing = false;
        settings->BlockDuplicate = true;
        settings->IgnoreUsers.Clear();
        settings->IgnoreList.Prepare(settings->IgnoreUsers);

        chatListener = std::make_unique<PeerListener>();
        ASSERT_TRUE(chatListener->IsOpen());
        m_gameListener = A_NEW aSocketTCP(aSocketBase::ModePolled);
        ASSERT_TRUE(m_gameListener->Listen(aSocketAddress(aString("127.0.0.1"), 0)));
        m_gamePort = LocalPortOf(m_gameListener->GetHandle());
        ASSERT_NE(m_gamePort, 0);
        TakeLog(); // the settings summary
    }

    void TearDown() override
    {
        aThreadSetCreateFailureForTesting(false);
        ShutdownAllObjects();
        TervanConnectWorker::ReapReleasedWithin(10000); // the next test starts without workers of this one
        CloseEventLog(); // no counts of repeated lines carry over into the next test
        A_DELETE(m_gameListener);
        A_DELETE(settings);
        A_DELETE(frames);
        g_settings = nullptr;
        g_frameManager = nullptr;
        if (m_capturing)
            m_captured += testing::internal::GetCapturedStdout();
        // Failure messages went to the captured stream with the log lines; show them.
        if (HasFailure())
            std::fprintf(stderr, "%s", m_captured.c_str());
        m_scratch.reset();
    }

    static void Unregister(TervanBase* object)
    {
        g_registry.Remove(object);
        ForgetFrameObject(object);
    }

    static bool IsRegistered(const TervanBase* object)
    {
        // Compared by address: the object may have been deleted already.
        for (const TervanBase* entry = g_registry.First(); entry; entry = TervanRegistry::Next(entry)) {
            if (entry == object)
                return true;
        }
        return false;
    }

    // The log lines written since the last call, without their time stamps.
    std::vector<std::string> TakeLog()
    {
        std::string output = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        m_captured += output;
        return coretest::StripConsoleTimes(output);
    }

    // Connects a game server and hands its accepted socket to a new connection whose link goes to
    // chatPort (by default the fake chat server's).
    GameServer ConnectGameServer(unsigned short chatPort = 0)
    {
        GameServer game;
        aSocketTCP* accepted = AcceptGameServer(game.peer);
        if (accepted)
            game.connection = A_NEW TervanConnection(accepted, chatPort ? chatPort : chatListener->Port());
        return game;
    }

    // Connects the test's end of a game server and returns the socket that the listener accepted
    // for it (the one a connection takes over), or null.
    aSocketTCP* AcceptGameServer(std::unique_ptr<PeerSocket>& peer)
    {
        peer = PeerSocket::ConnectTo(m_gamePort);
        EXPECT_TRUE(peer) << "cannot reach the game listener";
        if (!peer)
            return nullptr;
        aSocketTCP* accepted = nullptr;
        for (int i = 0; i < 2000 && !accepted; ++i) {
            accepted = m_gameListener->Accept(aSocketBase::ModePolled);
            if (!accepted)
                aSleepMilliseconds(1);
        }
        EXPECT_NE(accepted, nullptr);
        return accepted;
    }

    // Frame passes until done() holds, at most maxPasses; each pass reads the current frame time.
    bool PumpUntil(const std::function<bool()>& done, int maxPasses = 3000)
    {
        for (int i = 0; i < maxPasses; ++i) {
            if (done())
                return true;
            RunFramePass();
        }
        return done();
    }

    void Pump(int passes)
    {
        for (int i = 0; i < passes; ++i)
            RunFramePass();
    }

    // Runs passes with the given frame time, then sets the frame time back to 0.
    void Advance(float secondsPerPass, int passes)
    {
        frames->SetFrameTime(secondsPerPass);
        Pump(passes);
        frames->SetFrameTime(0.0f);
    }

    // Frame passes while collecting what the peer receives, until done(text) or the pass limit.
    std::string ReceiveUntil(PeerSocket& peer, const std::function<bool(const std::string&)>& done,
                             int maxPasses = 3000)
    {
        std::string text;
        for (int i = 0; i < maxPasses && !done(text); ++i) {
            RunFramePass();
            text += peer.Receive(0);
        }
        return text;
    }

    // Collects what the peer receives during some passes (for "nothing more arrives" checks).
    std::string ReceiveDuring(PeerSocket& peer, int passes = 30)
    {
        std::string text;
        for (int i = 0; i < passes; ++i) {
            RunFramePass();
            text += peer.Receive(0);
        }
        return text + peer.Receive(5);
    }

    // Frame passes until the fake chat server has a connection to accept.
    std::unique_ptr<PeerSocket> AcceptChat(PeerListener& listener, int maxPasses = 3000)
    {
        std::unique_ptr<PeerSocket> chat;
        for (int i = 0; i < maxPasses && !chat; ++i) {
            chat = listener.Accept(0);
            if (!chat)
                RunFramePass();
        }
        return chat;
    }
    std::unique_ptr<PeerSocket> AcceptChat() { return AcceptChat(*chatListener); }

    static std::function<bool(const std::string&)> Holds(const std::string& expected)
    {
        return [expected](const std::string& text) { return text.find(expected) != std::string::npos; };
    }
    static std::function<bool(const std::string&)> AtLeast(size_t bytes)
    {
        return [bytes](const std::string& text) { return text.size() >= bytes; };
    }

    // A game server that has logged in as Alice, with its link up and the login block received.
    struct LinkedGameServer : GameServer {
        std::unique_ptr<PeerSocket> chat;
    };
    LinkedGameServer LinkAlice()
    {
        LinkedGameServer linked;
        static_cast<GameServer&>(linked) = ConnectGameServer();
        if (!linked.peer)
            return linked;
        linked.peer->SendText(LoginLines);
        linked.chat = AcceptChat();
        EXPECT_TRUE(linked.chat) << "the connection never opened its link";
        if (linked.chat) {
            EXPECT_EQ(ReceiveUntil(*linked.chat, AtLeast(std::string(LoginBlock).size())), LoginBlock);
        }
        return linked;
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& each : lines) {
            if (each == line)
                return true;
        }
        return false;
    }

    TervanSettings* settings = nullptr;
    TervanFrameManager* frames = nullptr;
    std::unique_ptr<PeerListener> chatListener;

private:
    std::unique_ptr<coretest::ScratchDirectory> m_scratch;
    aSocketTCP* m_gameListener = nullptr;
    unsigned short m_gamePort = 0;
    bool m_capturing = false;
    std::string m_captured; // everything written to the console during the test
};

} // namespace relaytest
