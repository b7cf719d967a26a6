// The crash record's writer: two record files written by turns, each write numbered one above the last,
// so that one of them always holds a whole record; the newest body handed to its thread is what is
// written; a write that fails is reported once to the relay thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "coretestsupport.h"
#include "tervanconnectionstate.h"
#include "tervancrashrecord.h"
#include "tervancrashrecordwriter.h"
#include "tervancrashstoreplatform.h"

namespace {

// A record's body with one game server of that nick (longer nicks make longer records).
std::string BodyNaming(const std::string& nick)
{
    TervanRelayState state;
    state.listening.push_back({1, "127.0.0.1", 4000});
    TervanConnectionState connection;
    connection.socket = 2;
    connection.nick = nick;
    const std::string bytes = WriteConnectionBytes(connection);
    return WriteRelayStateBody(state, {&bytes});
}

// "nick #number" of the record in the file, or why it does not read.
std::string RecordIn(TervanStateHandle file)
{
    std::string bytes;
    std::string why;
    TervanRelayState read;
    std::uint64_t sequence = 0;
    if (!ReadRecordFile(file, bytes, why) || !ReadCrashRecord(bytes.data(), bytes.size(), read, why, &sequence))
        return "unreadable: " + why;
    if (read.connections.size() != 1)
        return "not one game server";
    return read.connections[0].nick + " #" + std::to_string(sequence);
}

class CrashRecordWriter : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        first = OpenRecordFile(why);
        second = OpenRecordFile(why);
        ASSERT_NE(first, 0u) << why;
        ASSERT_NE(second, 0u) << why;
    }
    void TearDown() override
    {
        close(static_cast<int>(first));
        close(static_cast<int>(second));
    }
    TervanStateHandle first = 0;
    TervanStateHandle second = 0;
};

TEST_F(CrashRecordWriter, WritesGoToTheTwoFilesByTurnsEachNumberedOneAboveTheLast)
{
    TervanCrashRecordWriter writer(first, second, 7);
    std::string why;
    ASSERT_TRUE(writer.WriteNow(BodyNaming("one"), why)) << why;
    EXPECT_EQ(RecordIn(first), "one #7");
    EXPECT_EQ(RecordIn(second), "unreadable: the record is not a crash record");
    ASSERT_TRUE(writer.WriteNow(BodyNaming("two"), why)) << why;
    ASSERT_TRUE(writer.WriteNow(BodyNaming("three"), why)) << why;
    EXPECT_EQ(RecordIn(first), "three #9");
    EXPECT_EQ(RecordIn(second), "two #8");
}

TEST_F(CrashRecordWriter, ThreadWritesTheNewestBodyAndTheOtherFileKeepsTheOneBefore)
{
    TervanCrashRecordWriter writer(first, second, 1);
    ASSERT_TRUE(writer.Begin());
    // Bodies that come faster than they are written replace the waiting one; a shorter one after a
    // longer one leaves nothing of the longer one's tail.
    for (int i = 0; i < 200; ++i)
        writer.Submit(BodyNaming("host" + std::to_string(i) + std::string(i % 7 == 0 ? 4000 : 0, 'x')));
    writer.Submit(BodyNaming("last"));
    writer.Finish();
    std::string why;
    EXPECT_FALSE(writer.TakeFailure(why)) << why;
    const std::string records[2] = {RecordIn(first), RecordIn(second)};
    const int newest = records[0].rfind("last #", 0) == 0 ? 0 : 1;
    ASSERT_EQ(records[newest].rfind("last #", 0), 0u) << records[0] << " / " << records[1];
    const unsigned long long number = std::stoull(records[newest].substr(6));
    if (number > 1) { // the other file holds the write before, whole
        EXPECT_NE(records[1 - newest].find(" #" + std::to_string(number - 1)), std::string::npos)
            << records[1 - newest];
    }
}

TEST_F(CrashRecordWriter, FailedWriteIsReportedOnceAndLeavesTheOtherFileAlone)
{
    coretest::ScratchDirectory scratch; // the working directory while it lives
    const int made = open("read-only", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(made, 0);
    close(made);
    const int readOnly = open("read-only", O_RDONLY);
    ASSERT_GE(readOnly, 0);

    std::string why;
    TervanCrashRecordWriter setUp(second, first, 1);
    ASSERT_TRUE(setUp.WriteNow(BodyNaming("kept"), why)) << why;

    TervanCrashRecordWriter writer(static_cast<TervanStateHandle>(readOnly), second, 2);
    ASSERT_TRUE(writer.Begin());
    writer.Submit(BodyNaming("lost"));
    writer.Finish();
    ASSERT_TRUE(writer.TakeFailure(why));
    EXPECT_NE(why.find("writing the crash record"), std::string::npos) << why;
    EXPECT_FALSE(writer.TakeFailure(why)) << "reported twice";
    EXPECT_EQ(RecordIn(second), "kept #1");
    close(readOnly);
}

} // namespace
