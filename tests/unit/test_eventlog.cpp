// Tests of the event log: the console and file line forms, the WriteLog switch, and odd messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "amemory.h"
#include "aplatform.h"
#include "coretestsupport.h"
#include "testplatform.h"
#include "tervanlog.h"
#include "tervansettings.h"

namespace {

using coretest::FileExists;
using coretest::ReadWholeFile;

std::string LocalDate(time_t when)
{
    struct tm local;
    aLocalTime(static_cast<long long>(when), local);
    char text[16];
    std::strftime(text, sizeof(text), "%d-%m-%Y", &local);
    return text;
}

class EventLog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_registry.GetCount(), 0u) << "another test left objects behind";
        // Without a Tervan.cfg every switch is on, WriteLog included.
        testing::internal::CaptureStdout();
        A_NEW TervanSettings();
        testing::internal::GetCapturedStdout();
        CloseEventLog(); // the summary opened the file; Windows frees a deleted file's name only at its close
        std::filesystem::remove("Tervan.log");
        ASSERT_TRUE(g_settings && g_settings->WriteLog);
    }

    void TearDown() override { coretest::ResetProcessObjects(); }

    // Runs one log call and returns the console output.
    std::string Log(const std::function<void()>& call)
    {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }

    coretest::ScratchDirectory directory;
};

struct MessageCase {
    const char* title;
    std::function<void()> call;
    std::string text; // what the message should read after formatting
};

TEST_F(EventLog, ConsoleAndFileLinesCarryTheMessageAndTheSameSecond)
{
    const std::string longText(20000, 'x');
    const MessageCase cases[] = {
        {"plain", [] { LogMessage("Settings have been changed. Reloading..."); },
         "Settings have been changed. Reloading..."},
        {"arguments", [] { LogMessage("[%s] connected on port %d", "nick", 4005); }, "[nick] connected on port 4005"},
        {"percent in an argument stays literal", [] { LogMessage("[%s] says %s", "100%nick", "%d %s %n"); },
         "[100%nick] says %d %s %n"},
        {"escaped percent", [] { LogMessage("50%% done"); }, "50% done"},
        {"empty message", [] { LogMessage("%s", ""); }, ""},
        // Text arguments carry other parties' bytes: each is cut to a few hundred bytes, marked.
        {"a long argument is cut and marked", [&] { LogMessage("%s", longText.c_str()); },
         std::string(400, 'x') + "... (cut, 20000 bytes)"},
        {"arguments under the limit are whole", [&] { LogMessage("%s%s", longText.c_str() + 19700, longText.c_str() + 19700); },
         std::string(600, 'x')},
        {"numbers of every width", [] { LogMessage("%d %u %ld %lld %hu %zu %x %5.1f %-3s| %c %%", -1, 2u, 3L, 4LL,
                                                   static_cast<unsigned short>(5), static_cast<size_t>(6), 255u, 2.5, "a", 'z'); },
         "-1 2 3 4 5 6 ff   2.5 a  | z %"},
    };
    const std::regex consoleForm(R"(\[(\d\d):(\d\d):(\d\d)\] ([^\n]*)\n)");
    // The file is written in text mode, so it ends in the platform's line end (taken literally).
    const std::regex fileForm(R"(\[(\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d):(\d\d)\] ([^\r\n]*))" +
                              std::string(TextModeLineEnd));

    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.title);
        CloseEventLog(); // each case starts a fresh file
        std::filesystem::remove("Tervan.log");
        time_t before = time(nullptr);
        std::string console = Log(c.call);
        time_t after = time(nullptr);
        std::string file = ReadWholeFile("Tervan.log");

        std::smatch consoleParts, fileParts;
        ASSERT_TRUE(std::regex_match(console, consoleParts, consoleForm)) << console.substr(0, 200);
        ASSERT_TRUE(std::regex_match(file, fileParts, fileForm)) << file.substr(0, 200);
        EXPECT_TRUE(consoleParts[4] == c.text);
        EXPECT_TRUE(fileParts[7] == c.text);
        EXPECT_EQ(consoleParts[1].str() + consoleParts[2].str() + consoleParts[3].str(),
                  fileParts[4].str() + fileParts[5].str() + fileParts[6].str());
        std::string date = fileParts[1].str() + "-" + fileParts[2].str() + "-" + fileParts[3].str();
        EXPECT_TRUE(date == LocalDate(before) || date == LocalDate(after)) << date;
    }
}

TEST_F(EventLog, FileIsAppendedToAndRecreatedAfterDeletion)
{
    coretest::WriteWholeFile("Tervan.log", "earlier line\n");
    Log([] { LogMessage("first"); });
    std::vector<std::string> lines = coretest::SplitLines(ReadWholeFile("Tervan.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find("] first"), std::string::npos);

    if (LeaveOutUnderWine("a deleted log file", "Wine keeps a deleted file that is still open reachable by its name"))
        return;
    std::filesystem::remove("Tervan.log"); // while the log holds it open
    Log([] { LogMessage("second"); });
    lines = coretest::SplitLines(ReadWholeFile("Tervan.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] second"), std::string::npos);
}

TEST_F(EventLog, WithWriteLogOffNoFileIsCreated)
{
    g_settings->WriteLog = false;
    std::string console = Log([] { LogMessage("console only"); });
    EXPECT_FALSE(std::filesystem::exists("Tervan.log"));
    EXPECT_NE(console.find("] console only\n"), std::string::npos);

    // A later change of the switch takes effect with the next message.
    g_settings->WriteLog = true;
    Log([] { LogMessage("to the file"); });
    EXPECT_NE(ReadWholeFile("Tervan.log").find("] to the file" + std::string(TextModeLineEnd)), std::string::npos);
}

TEST_F(EventLog, WithoutSettingsOnlyTheConsoleIsWritten)
{
    coretest::ResetProcessObjects();
    std::string console = Log([] { LogMessage("before the settings exist"); });
    EXPECT_NE(console.find("] before the settings exist\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("Tervan.log"));
}

TEST_F(EventLog, ConsoleLineIsWrittenWhenTheFileCannotBeOpened)
{
    std::filesystem::create_directory("Tervan.log");
    std::string console = Log([] { LogMessage("still shown"); });
    EXPECT_NE(console.find("] still shown\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory("Tervan.log"));
}

// Peers choose nicknames and send lines: their control bytes must not reach a terminal (escape
// sequences set its title or clear it) or start a line of their own in the log.
TEST_F(EventLog, ControlBytesInArgumentsAreWrittenEscaped)
{
    const MessageCase cases[] = {
        {"a terminal title", [] { LogMessage("[%s] Logged on successfully.", "nick\x1b]0;owned\x07"); },
         "[nick\\x1b]0;owned\\x07] Logged on successfully."},
        {"a carriage return forging a line start",
         [] { LogMessage("[%s] Map change: %s", "nick", "map\r[12:00:00] Error: forged"); },
         "[nick] Map change: map\\x0d[12:00:00] Error: forged"},
        {"a line feed and delete", [] { LogMessage("IN - %s", "a\nb\x7f"); }, "IN - a\\x0ab\\x7f"},
        {"a single character", [] { LogMessage("[%c]", '\x1b'); }, "[\\x1b]"},
        {"other bytes are kept", [] { LogMessage("[%s]", "Zo\xc3\xab ~!"); }, "[Zo\xc3\xab ~!]"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.title);
        CloseEventLog();
        std::filesystem::remove("Tervan.log");
        std::vector<std::string> console = coretest::StripConsoleTimes(Log(c.call));
        EXPECT_EQ(console, std::vector<std::string>{c.text});
        std::string file = ReadWholeFile("Tervan.log");
        EXPECT_NE(file.find("] " + c.text + TextModeLineEnd), std::string::npos) << file;
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;
    }
}

// The program's own formats may end in a line break; it stays one.
TEST_F(EventLog, LineBreaksOfTheFormatItselfAreKept)
{
    std::string console = Log([] { LogMessage("Error: [1] Invalid TOPIC detected from %s -> %s\n", "nick", "TOPIC\r"); });
    EXPECT_EQ(console.substr(console.find(']') + 2), "Error: [1] Invalid TOPIC detected from nick -> TOPIC\\x0d\n\n");
}

// Counts the copies of `line` among the texts, and the copies that report lines say were left out.
void CountCopies(const std::vector<std::string>& texts, const std::string& line, unsigned& written, unsigned& counted)
{
    const std::regex report("Repeated (\\d+) more times within one second and not logged: (.*)");
    written = counted = 0;
    for (const std::string& text : texts) {
        std::smatch parts;
        if (text == line)
            ++written;
        else if (std::regex_match(text, parts, report) && parts[2] == line)
            counted += static_cast<unsigned>(std::stoul(parts[1]));
    }
}

TEST_F(EventLog, AFloodOfOneLineIsCutToTenASecondAndTheRestIsCountedOnceTheSecondIsOver)
{
    const unsigned copies = 30;
    testing::internal::CaptureStdout();
    for (unsigned i = 0; i < copies; ++i)
        LogMessage("STARTG from a peer");
    LogMessage("another line");
    // The count of a second comes out when it is over, without another message: the frame loop's
    // flush reports it.
    const long long deadline = aMonotonicMilliseconds() + 5000;
    while (ReadWholeFile("Tervan.log").find("Repeated ") == std::string::npos && aMonotonicMilliseconds() < deadline)
        FlushLogRepeats();
    std::vector<std::string> console = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());

    // The copies fall into at most two seconds on any machine that logs 30 lines within a second.
    unsigned written = 0, counted = 0;
    CountCopies(console, "STARTG from a peer", written, counted);
    EXPECT_GE(written, 10u);
    EXPECT_LE(written, 20u);
    EXPECT_EQ(written + counted, copies) << "every copy is written or counted";
    EXPECT_NE(std::find(console.begin(), console.end(), "another line"), console.end());

    std::vector<std::string> file;
    for (const std::string& line : coretest::SplitLines(ReadWholeFile("Tervan.log")))
        file.push_back(std::regex_replace(line, std::regex("^\\[[-0-9: ]*\\] |\r$"), ""));
    EXPECT_EQ(file, console) << "the file has the same lines as the console";
}

// A refused address that connects again and again: one message from one source, whatever the port,
// so it is written ten times a second and the rest counted, not once per connect.
TEST_F(EventLog, ConnectsFromOneRefusedAddressAreLimitedAsOneMessage)
{
    const unsigned connects = 20000;
    testing::internal::CaptureStdout();
    const long long started = aMonotonicMilliseconds();
    for (unsigned i = 0; i < connects; ++i)
        LogMessage("Unauthorized connection on port %hu from %s:%hu", static_cast<unsigned short>(4005), "10.9.8.7",
                   static_cast<unsigned short>(20000 + i % 40000));
    const long long seconds = (aMonotonicMilliseconds() - started) / 1000 + 2;
    const long long deadline = aMonotonicMilliseconds() + 5000;
    while (ReadWholeFile("Tervan.log").find("Repeated ") == std::string::npos && aMonotonicMilliseconds() < deadline)
        FlushLogRepeats();
    CloseEventLog(); // reports what is still counted
    std::vector<std::string> console = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());

    const std::regex line("Unauthorized connection on port 4005 from 10\\.9\\.8\\.7:\\d+");
    const std::regex report("Repeated (\\d+) more times within one second and not logged: Unauthorized connection on port "
                            "4005 from 10\\.9\\.8\\.7:\\d+");
    unsigned written = 0, counted = 0;
    for (const std::string& text : console) {
        std::smatch parts;
        if (std::regex_match(text, line))
            ++written;
        else if (std::regex_match(text, parts, report))
            counted += static_cast<unsigned>(std::stoul(parts[1]));
    }
    EXPECT_LE(written, 10u * seconds) << "at most ten lines in each second the loop ran";
    EXPECT_EQ(written + counted, connects) << "every connect is written or counted";
    EXPECT_LE(console.size(), 11u * seconds);
}

// Lines about a game server go through its connection's own source: one connection that makes a new
// nickname for each line can neither fill the table of the other messages nor use up another
// game server's allowance, and its own flood is cut and counted under its address and port.
TEST_F(EventLog, AFloodFromOneConnectionHidesNoLineOfAnother)
{
    const unsigned flood = 5000;
    TervanLogSource flooder;
    flooder.SetName("192.0.2.7:40001");
    TervanLogSource bystander;
    bystander.SetName("192.0.2.8:40002");
    testing::internal::CaptureStdout();
    const long long started = aMonotonicMilliseconds();
    for (unsigned i = 0; i < flood; ++i)
        LogFrom(flooder, "[%s] Game started: %s", ("a" + std::to_string(i)).c_str(), "harbor");
    LogEventFrom(bystander, "[%s] Logged on successfully.", "Bystander");
    LogFrom(bystander, "Error: [%s] Dropped a line of more than %u bytes from %s.", "Bystander", 65536u, "FDS");
    // Messages of the shared table, one source each, still have every line of theirs written.
    for (unsigned i = 0; i < 50; ++i)
        LogMessage("Unable to connect to %s; Error: %d", ("host" + std::to_string(i)).c_str(), 10061);
    const long long seconds = (aMonotonicMilliseconds() - started) / 1000 + 2;
    const long long deadline = aMonotonicMilliseconds() + 5000;
    while (ReadWholeFile("Tervan.log").find("more lines about") == std::string::npos &&
           aMonotonicMilliseconds() < deadline)
        FlushLogRepeats();
    CloseEventLog(); // reports what is still counted
    std::vector<std::string> console = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());

    auto has = [&](const std::string& line) { return std::find(console.begin(), console.end(), line) != console.end(); };
    EXPECT_TRUE(has("[Bystander] Logged on successfully."));
    EXPECT_TRUE(has("Error: [Bystander] Dropped a line of more than 65536 bytes from FDS."));
    for (unsigned i = 0; i < 50; ++i)
        EXPECT_TRUE(has("Unable to connect to host" + std::to_string(i) + "; Error: 10061")) << i;

    const std::regex line("\\[a\\d+\\] Game started: harbor");
    const std::regex report("(\\d+) more lines about the connection from 192\\.0\\.2\\.7:40001 within one second were not "
                            "logged; the first: \\[a\\d+\\] Game started: harbor");
    unsigned written = 0, counted = 0, reports = 0;
    for (const std::string& text : console) {
        std::smatch parts;
        if (std::regex_match(text, line)) {
            ++written;
        } else if (std::regex_match(text, parts, report)) {
            counted += static_cast<unsigned>(std::stoul(parts[1]));
            ++reports;
        }
    }
    EXPECT_LE(written, TervanLogPeerLimit::LinesPerSecond * seconds) << "at most ten lines in each second it ran";
    EXPECT_EQ(written + counted, flood) << "every line is written or counted";
    EXPECT_LE(reports, static_cast<unsigned>(seconds)) << "one report a second";
    EXPECT_EQ(console.size(), written + reports + 2 + 50) << "nothing else was written";
}

// A crowd arriving at once: each connection's arrival is a line of its own source, so every one is
// written whatever the size of the crowd.
TEST_F(EventLog, EveryArrivalOfACrowdIsWritten)
{
    const unsigned crowd = 5000;
    std::vector<std::unique_ptr<TervanLogSource>> sources;
    for (unsigned i = 0; i < crowd; ++i)
        sources.push_back(std::make_unique<TervanLogSource>());
    testing::internal::CaptureStdout();
    for (unsigned i = 0; i < crowd; ++i)
        LogEventFrom(*sources[i], "Incoming connection on port %d from %s:%u", 4005, "198.51.100.1", 10000 + i);
    std::vector<std::string> console = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    ASSERT_EQ(console.size(), crowd);
    for (unsigned i = 0; i < crowd; ++i)
        ASSERT_EQ(console[i], "Incoming connection on port 4005 from 198.51.100.1:" + std::to_string(10000 + i));
}

// A message whose only values are numbers: each number is a source of its own, so the lines about
// different ports are all written, while one port that fails again and again is still limited.
TEST_F(EventLog, NumbersAreAPartOfTheSource)
{
    testing::internal::CaptureStdout();
    for (int port = 4000; port < 4030; ++port)
        LogMessage("Error: Unable to bind to port %d; Error: %d", port, 10048);
    for (unsigned i = 0; i < 30; ++i)
        LogMessage("Error: Unable to bind to port %d; Error: %d", 5000, 10048);
    CloseEventLog();
    std::vector<std::string> console = coretest::StripConsoleTimes(testing::internal::GetCapturedStdout());
    for (int port = 4000; port < 4030; ++port) {
        const std::string text = "Error: Unable to bind to port " + std::to_string(port) + "; Error: 10048";
        EXPECT_EQ(std::count(console.begin(), console.end(), text), 1) << port;
    }
    const std::string repeated = "Error: Unable to bind to port 5000; Error: 10048";
    unsigned written = 0, counted = 0;
    CountCopies(console, repeated, written, counted);
    EXPECT_GE(written, 10u);
    EXPECT_LE(written, 20u) << "30 lines fall into at most two seconds";
    EXPECT_EQ(written + counted, 30u);
}

} // namespace
