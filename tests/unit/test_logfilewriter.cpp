// Tests of the writer thread of Tervan.log: a log call only queues its line, lines keep their order,
// lines beyond the queue's bound are counted, and a rotation is followed while the writer runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanlog.h"
#include "tervanlogfilewriter.h"
#include "tervansettings.h"

namespace {

using coretest::ReadWholeFile;

// The file's lines, without the carriage return that text mode adds on Windows.
std::vector<std::string> FileLines(const std::string& name)
{
    std::vector<std::string> lines = coretest::SplitLines(ReadWholeFile(name));
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    return lines;
}

void Add(TervanLogFileWriter& writer, const std::string& text)
{
    writer.Add("[s] ", text.data(), static_cast<unsigned>(text.size()));
}

// Lets a writer that was started held back run, and waits until it wrote everything and ended.
void RunToTheEnd(TervanLogFileWriter& writer)
{
    writer.Go();
    ASSERT_TRUE(writer.Drain()) << "the writer took nothing for two seconds";
    writer.Wait();
}

// "line <i>" padded with dots to 45 bytes.
std::string Padded(unsigned i)
{
    std::string text = "line " + std::to_string(i);
    return text + std::string(45 - text.size(), '.');
}

struct HeldBackCase {
    const char* title;
    unsigned capacity;
    unsigned lines;     // "line 0....", "line 1....", ... (50 bytes each with stamp and line end)
    unsigned written;   // how many of them fit while the writer was held back
    const char* report; // the count's line at the end, or null when nothing was dropped
};

TEST(LogFileWriter, LinesQueuedWhileTheWriterIsHeldBackReachTheFileOnlyOnceItRuns)
{
    const HeldBackCase cases[] = {
        {"everything fits", 4096, 5, 5, nullptr},
        {"lines beyond the bound are counted", 256, 8, 5,
         "3 log lines were not written to Tervan.log: the disk did not take them in time."},
        {"the least queue is taken for a smaller one", 10, 6, 5,
         "1 log lines were not written to Tervan.log: the disk did not take them in time."},
    };
    for (const HeldBackCase& c : cases) {
        SCOPED_TRACE(c.title);
        coretest::ScratchDirectory directory;
        TervanLogFileWriter writer("Tervan.log", c.capacity);
        writer.Start(0); // held back until Go
        ASSERT_FALSE(writer.StartFailed());
        for (unsigned i = 0; i < c.lines; ++i)
            Add(writer, Padded(i)); // returns although nothing takes the lines
        EXPECT_FALSE(std::filesystem::exists("Tervan.log")) << "a queued line went to the file at once";

        RunToTheEnd(writer);
        std::vector<std::string> expected;
        for (unsigned i = 0; i < c.written; ++i)
            expected.push_back("[s] " + Padded(i));
        std::vector<std::string> lines = FileLines("Tervan.log");
        if (c.report) {
            ASSERT_EQ(lines.size(), expected.size() + 1);
            // The count's line is stamped with the date and time it is written.
            std::smatch parts;
            const std::regex stamped(R"(\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] (.*))");
            ASSERT_TRUE(std::regex_match(lines.back(), parts, stamped)) << lines.back();
            EXPECT_EQ(parts[1].str(), std::string(c.report));
            lines.pop_back();
        }
        EXPECT_EQ(lines, expected);
    }
}

TEST(LogFileWriter, LinesFromTwoThreadsKeepTheirOrderAndNoneIsLost)
{
    coretest::ScratchDirectory directory;
    const unsigned perThread = 2000;
    TervanLogFileWriter writer("Tervan.log", 1024 * 1024); // room for every line: none may be dropped
    writer.Start(0);
    ASSERT_FALSE(writer.StartFailed());
    writer.Go(); // the writer runs while the lines come in
    auto logLines = [&](char name) {
        for (unsigned i = 0; i < perThread; ++i)
            Add(writer, std::string(1, name) + " " + std::to_string(i));
    };
    std::thread first(logLines, 'a');
    std::thread second(logLines, 'b');
    first.join();
    second.join();
    ASSERT_TRUE(writer.Drain());
    writer.Wait();

    unsigned next[2] = {0, 0};
    for (const std::string& line : FileLines("Tervan.log")) {
        ASSERT_GE(line.size(), 7u) << line;
        ASSERT_EQ(line.substr(0, 4), "[s] ") << line;
        unsigned thread = line[4] == 'a' ? 0 : 1;
        ASSERT_TRUE(line[4] == 'a' || line[4] == 'b') << line;
        EXPECT_EQ(line.substr(6), std::to_string(next[thread])) << "out of order: " << line;
        ++next[thread];
    }
    EXPECT_EQ(next[0], perThread);
    EXPECT_EQ(next[1], perThread);
}

// Waits until the file holds the text; the writer runs on its own time.
bool FileComesToHold(const std::string& name, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadWholeFile(name).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct RotationCase {
    const char* title;
    std::function<void()> rotate; // what the operator's rotation does to the open Tervan.log
};

TEST(LogFileWriter, ALineLoggedAfterARotationGoesToTheFileOfTheLogsName)
{
    const RotationCase cases[] = {
        {"moved away", [] { std::filesystem::rename("Tervan.log", "Tervan.log.1"); }},
        {"moved away and replaced by a file with lines",
         [] {
             std::filesystem::rename("Tervan.log", "Tervan.log.1");
             coretest::WriteWholeFile("Tervan.log", "written by another program\n");
         }},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.title);
        coretest::ScratchDirectory directory;
        testing::internal::CaptureStdout();
        StartLogFileWriter();
        A_NEW TervanSettings(); // no Tervan.cfg: WriteLog is on
        LogMessage("before the rotation");
        // The writer holds the file open once the line is in it: the rotation moves an open file.
        EXPECT_TRUE(FileComesToHold("Tervan.log", "] before the rotation"));
        c.rotate();
        LogMessage("after the rotation");
        coretest::ResetProcessObjects(); // ends the writer once every line is written
        testing::internal::GetCapturedStdout();

        const std::string rotated = ReadWholeFile("Tervan.log.1");
        const std::string current = ReadWholeFile("Tervan.log");
        EXPECT_NE(rotated.find("] before the rotation"), std::string::npos) << rotated;
        EXPECT_EQ(rotated.find("after the rotation"), std::string::npos) << rotated;
        EXPECT_NE(current.find("] after the rotation"), std::string::npos) << current;
        EXPECT_EQ(current.find("before the rotation"), std::string::npos) << current;
    }
}

} // namespace
