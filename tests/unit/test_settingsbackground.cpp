// Settings read in the background: a look that finds Tervan.cfg changed hands the read to a thread of
// its own, the relay thread's loop goes on meanwhile, and a later pass takes the finished read whole.
// The parse is held on a latch, so that every step is seen in a known state rather than timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanbase.h"
#include "tervanloop.h"
#include "tervansettings.h"
#include "tervansettingsreader.h"

namespace {

using Lines = std::vector<std::string>;

// Far beyond any pass or parse of these files, even on a loaded machine: only a fault reaches it.
constexpr std::chrono::seconds Deadline(60);

std::string Text(const aString& text)
{
    return text.GetBuffer() ? std::string(text.GetBuffer(), text.GetLength()) : std::string();
}

std::string Config(const char* serverIP)
{
    return std::string("Tervan {\n    ServerIP ") + serverIP + ";\n};\n";
}

// The parse that the settings object runs in the background: each one notes its thread and waits
// for Release before it reads the file.
class HeldParse {
public:
    TervanSettingsParse Function()
    {
        return [this](const std::string& fileName, const aFileStatus& before) { return Run(fileName, before); };
    }

    // True once `count` parses have begun.
    bool WaitForStarts(unsigned count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, Deadline, [&] { return m_threads.size() >= count; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads;
    }

private:
    std::unique_ptr<TervanSettingsRead> Run(const std::string& fileName, const aFileStatus& before)
    {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_threads.push_back(std::this_thread::get_id());
            m_changed.notify_all();
            m_changed.wait_for(hold, Deadline, [&] { return m_released; });
        }
        return ReadSettingsFileWhole(fileName, before);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::thread::id> m_threads; // of the parses begun so far
    bool m_released = false;
};

// An object with a short timer of its own: its passes show that the loop goes on.
class Ticker : public TervanBase {
public:
    void Shutdown() override {}
    void Frame() override { ++passes; }
    float GetSecondsUntilDue() const override { return 0.001f; }

    unsigned passes = 0;
};

class SettingsInBackground : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind"; }
    void TearDown() override
    {
        held->Release(); // the shutdown waits for a read that still runs
        coretest::ResetProcessObjects();
        CloseFrameLoopWait();
    }

    // Ends the case's objects and loop; the next case starts from a fresh latch.
    void NextCase()
    {
        TearDown();
        held.reset(new HeldParse);
        outcomes.clear();
    }

    // Writes the file with the next second as its modification time, so that a rewrite of the same
    // size is still a change.
    void Write(const std::string& text)
    {
        coretest::WriteWholeFile("Tervan.cfg", text);
        m_time += std::chrono::seconds(1);
        std::filesystem::last_write_time("Tervan.cfg", m_time);
    }

    // Settings from the given file, reading in the background with the held parse, in a running loop.
    void Start(const std::string& text)
    {
        Write(text);
        testing::internal::CaptureStdout();
        settings = A_NEW TervanSettings();
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(settings->IsRefusedAtStart());
        settings->ReadInBackground(held->Function());
        ticker = A_NEW Ticker();
        ASSERT_TRUE(OpenFrameLoopWait());
    }

    // Asks for a look at once; its outcome lands in `outcomes`.
    void LookNow()
    {
        settings->LookNow([this](const TervanLookOutcome& outcome) { outcomes.push_back(outcome); });
    }

    // Runs passes until the condition holds (false when the deadline comes first).
    template <typename Condition>
    bool PumpUntil(Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            RunFramePass();
        }
        return true;
    }

    // Runs passes until the ticker has had `count` more; returns what they logged.
    Lines PumpTicks(unsigned count)
    {
        const unsigned target = ticker->passes + count;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(PumpUntil([&] { return ticker->passes >= target; })) << "the loop stopped";
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    // Releases the parse and runs passes until `count` looks have been answered; returns the log.
    Lines ReleaseAndPumpUntilAnswered(size_t count)
    {
        held->Release();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(PumpUntil([&] { return outcomes.size() >= count; })) << "no outcome came";
        return coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    }

    coretest::ScratchDirectory directory;
    std::unique_ptr<HeldParse> held{new HeldParse};
    TervanSettings* settings = nullptr;
    Ticker* ticker = nullptr;
    std::vector<TervanLookOutcome> outcomes;

private:
    std::filesystem::file_time_type m_time = std::filesystem::file_time_type::clock::now();
};

// While the parse is held the loop keeps serving its timers, the settings stay as they were and the
// look is not answered; once released, the read is taken in a pass: logged, applied and answered.
TEST_F(SettingsInBackground, LoopRunsWhileTheFileIsParsedAndThePassAfterTakesTheRead)
{
    Start(Config("10.0.0.1"));
    Write(Config("10.0.0.2"));
    LookNow();
    ASSERT_TRUE(held->WaitForStarts(1));
    EXPECT_TRUE(settings->IsReading());

    EXPECT_EQ(PumpTicks(3), Lines()) << "the held read was taken, or logged something";
    EXPECT_TRUE(outcomes.empty()) << "the look was answered before the file was read";
    EXPECT_EQ(Text(settings->ServerIP), "10.0.0.1");
    ASSERT_EQ(held->Threads().size(), 1u);
    EXPECT_NE(held->Threads()[0], std::this_thread::get_id()) << "the loop's own thread parsed the file";

    const Lines log = ReleaseAndPumpUntilAnswered(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].accepted);
    EXPECT_TRUE(outcomes[0].applied);
    EXPECT_EQ(Text(settings->ServerIP), "10.0.0.2");
    EXPECT_FALSE(settings->IsReading());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Settings have been changed. Reloading...");
    EXPECT_NE(std::find(log.begin(), log.end(), "XWIS server IP: 10.0.0.2"), log.end());
}

// The refusals of a read made in the background are those of one made at once, and keep the settings.
TEST_F(SettingsInBackground, RefusedReadsKeepTheSettingsAndAnswerWithTheReason)
{
    struct Case {
        const char* what;
        std::string text;
        bool rewriteWhileHeld; // the file changes between the look and its read
        const char* reason;
        const char* logged; // the line the refusal logs
    };
    const Case cases[] = {
        {"a file cut short", "Tervan {\n    ServerIP 10.0.0.3;\n", false, "Tervan.cfg ends inside a section",
         "Error: Tervan.cfg ends inside a section (cut short or still being written); keeping the current settings."},
        {"a file without the section", "Other {\n    ServerIP 10.0.0.4;\n};\n", false,
         "Tervan.cfg has no Tervan section", "Error: Tervan.cfg has no Tervan section; keeping the current settings."},
        {"a file that changes while it is read", Config("10.0.0.5"), true, "Tervan.cfg changed while it was read",
         "Tervan.cfg changed while it was read; keeping the current settings until the next look."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Config("10.0.0.1"));
        Write(c.text);
        LookNow();
        ASSERT_TRUE(held->WaitForStarts(1));
        if (c.rewriteWhileHeld)
            Write(c.text + "\n");
        const Lines log = ReleaseAndPumpUntilAnswered(1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].accepted);
        EXPECT_NE(outcomes[0].reason.find(c.reason), std::string::npos) << outcomes[0].reason;
        EXPECT_EQ(log, Lines{c.logged});
        EXPECT_EQ(Text(settings->ServerIP), "10.0.0.1");
        NextCase();
    }
}

// Looks asked for while a read runs wait for it and then make one look more: it reads the file again
// only when the file changed meanwhile; every waiting look is answered after that last read.
TEST_F(SettingsInBackground, LooksDuringAReadAreMadeOnceItEnds)
{
    struct Case {
        const char* what;
        bool changeMeanwhile;
        size_t parses;
        const char* serverIP;
    };
    const Case cases[] = {
        {"the file stays as it was read", false, 1, "10.0.0.2"},
        {"the file changes again", true, 2, "10.0.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Config("10.0.0.1"));
        Write(Config("10.0.0.2"));
        LookNow();
        ASSERT_TRUE(held->WaitForStarts(1));
        if (c.changeMeanwhile)
            Write(Config("10.0.0.3"));
        LookNow();
        LookNow();
        EXPECT_TRUE(outcomes.empty()) << "a look asked for during the read was answered before it ended";

        ReleaseAndPumpUntilAnswered(3);
        EXPECT_EQ(held->Threads().size(), c.parses);
        EXPECT_EQ(Text(settings->ServerIP), c.serverIP);
        for (const TervanLookOutcome& outcome : outcomes) {
            EXPECT_TRUE(outcome.accepted);
            EXPECT_TRUE(outcome.applied) << "each look began before the new file was loaded";
        }
        NextCase();
    }
}

// The lists a read replaced go to the reader's thread only when nothing on the relay thread still
// holds one of their entries; a shared entry keeps them on the relay thread.
TEST(SpentSettingsLists, PassToTheReaderOnlyWhenNoEntryIsHeldElsewhere)
{
    aString held("10.0.0.1");
    struct Case {
        const char* what;
        bool shareAnEntry;
        aStringArray TervanSpentLists::*list;
        bool alone;
    };
    const Case cases[] = {
        {"entries of IgnoreUsers alone", false, &TervanSpentLists::ignoreUsers, true},
        {"an entry of IgnoreUsers held elsewhere", true, &TervanSpentLists::ignoreUsers, false},
        {"an entry of AllowFdsIP held elsewhere", true, &TervanSpentLists::allowFdsIP, false},
        {"an entry of BackupServers held elsewhere", true, &TervanSpentLists::backupServers, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TervanSpentLists spent;
        spent.ignoreUsers.Add(aString("alone"));
        (spent.*c.list).Add(c.shareAnEntry ? held : aString("10.0.0.2"));
        EXPECT_EQ(spent.AreOwnedAlone(), c.alone);
    }
}

} // namespace
