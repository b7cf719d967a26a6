// Tests of log rotation: a Tervan.log that is moved away while open is left to its new name, and the
// log goes on in a file of its own name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "amemory.h"
#include "coretestsupport.h"
#include "tervanlog.h"
#include "tervansettings.h"

namespace {

using coretest::ReadWholeFile;

struct RotationCase {
    const char* title;
    std::function<void()> rotate; // what the operator's rotation does to the open Tervan.log
};

TEST(LogRotation, AMovedAwayLogIsLeftAndTheNextLineStartsAFileOfTheLogsName)
{
    const RotationCase cases[] = {
        {"moved away", [] { std::filesystem::rename("Tervan.log", "Tervan.log.1"); }},
        // What a rotation tool that creates the next file itself does: the name exists all the time.
        {"moved away and replaced by an empty file",
         [] {
             std::filesystem::rename("Tervan.log", "Tervan.log.1");
             coretest::WriteWholeFile("Tervan.log", "");
         }},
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
        A_NEW TervanSettings(); // no Tervan.cfg: WriteLog is on
        LogMessage("before the rotation");
        c.rotate(); // while the log holds the file open
        LogMessage("after the rotation");
        testing::internal::GetCapturedStdout();
        coretest::ResetProcessObjects(); // closes the log, so that both files can be read and removed

        const std::string rotated = ReadWholeFile("Tervan.log.1");
        const std::string current = ReadWholeFile("Tervan.log");
        EXPECT_NE(rotated.find("] before the rotation"), std::string::npos) << rotated;
        EXPECT_EQ(rotated.find("after the rotation"), std::string::npos) << rotated;
        EXPECT_NE(current.find("] after the rotation"), std::string::npos) << current;
        EXPECT_EQ(current.find("before the rotation"), std::string::npos) << current;
    }
}

} // namespace
