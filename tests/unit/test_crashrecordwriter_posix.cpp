// The crash record's writer thread: the newest body handed to it is what the record file holds, sealed
// and wrapped as a crash record; a write that fails is reported once to the relay thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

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

std::string NickInRecord(TervanStateHandle file)
{
    std::string bytes;
    std::string why;
    TervanRelayState read;
    if (!ReadRecordFile(file, bytes, why) || !ReadCrashRecord(bytes.data(), bytes.size(), read, why))
        return "unreadable: " + why;
    return read.connections.size() == 1 ? read.connections[0].nick : "not one game server";
}

TEST(CrashRecordWriter, RecordFileHoldsTheNewestBodyWhole)
{
    std::string why;
    const TervanStateHandle file = OpenRecordFile(why);
    ASSERT_NE(file, 0u) << why;
    TervanCrashRecordWriter writer;
    ASSERT_TRUE(writer.Begin());
    // Bodies that come faster than they are written replace the waiting one; a shorter one after a
    // longer one leaves nothing of the longer one's tail.
    for (int i = 0; i < 200; ++i)
        writer.Submit(file, BodyNaming("host" + std::to_string(i) + std::string(i % 7 == 0 ? 4000 : 0, 'x')));
    writer.Submit(file, BodyNaming("last"));
    writer.Finish();
    EXPECT_EQ(NickInRecord(file), "last");
    EXPECT_FALSE(writer.TakeFailure(why)) << why;
    close(static_cast<int>(file));
}

TEST(CrashRecordWriter, FailedWriteIsReportedOnceWithItsReason)
{
    coretest::ScratchDirectory scratch; // the working directory while it lives
    const std::string path = "read-only";
    const int made = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(made, 0);
    close(made);
    const int readOnly = open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);

    TervanCrashRecordWriter writer;
    ASSERT_TRUE(writer.Begin());
    writer.Submit(static_cast<TervanStateHandle>(readOnly), BodyNaming("lost"));
    writer.Finish();
    std::string why;
    ASSERT_TRUE(writer.TakeFailure(why));
    EXPECT_NE(why.find("writing the crash record"), std::string::npos) << why;
    EXPECT_FALSE(writer.TakeFailure(why)) << "reported twice";
    close(readOnly);
}

} // namespace
