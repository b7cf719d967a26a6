// Files on POSIX: a named pipe in a file's place never opens, and opening it never waits for the
// other end (a blocking open held the program until a writer came, and Ctrl+C could not end it).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <sys/stat.h>

#include "afile.h"
#include "atextfile.h"
#include "coretestsupport.h"
#include "piperescue_posix.h"

namespace {

TEST(FilePosix, ANamedPipeDoesNotOpenInAnyModeAndOpeningDoesNotWait)
{
    coretest::ScratchDirectory directory;
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    const aString pipe("pipe");
    for (const char* mode : {"r", "rb", "a", "w", "r+"}) {
        SCOPED_TRACE(mode);
        coretest::PipeRescue rescue("pipe", std::chrono::seconds(5));
        aFile file(pipe, mode);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(rescue.SteppedIn()) << "opening waited for the other end of the pipe";
    }
    coretest::PipeRescue rescue("pipe", std::chrono::seconds(5));
    EXPECT_FALSE(aFile::Exists(pipe));
    aTextFile text(pipe);
    EXPECT_FALSE(text.IsLoaded());
    EXPECT_FALSE(rescue.SteppedIn()) << "opening waited for the other end of the pipe";
}

TEST(FilePosix, TheNullDeviceStillOpensForALogThatGoesNowhere)
{
    aFile sink(aString("/dev/null"), "a");
    ASSERT_TRUE(sink.IsOpen());
    EXPECT_EQ(sink.Write(aString("dropped\n")), 8u);
}

} // namespace
