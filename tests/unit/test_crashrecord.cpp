// Tests of the record a restart after a crash reads: what is written reads back whole, anything else is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tervanconnectionstate.h"
#include "tervancrashrecord.h"

namespace {

// Sockets are named by their numbers in the store; links are carried as waiting to reconnect.
TervanRelayState SampleRecord()
{
    TervanRelayState record;
    record.listening.push_back({1, "127.0.0.1", 4000});
    // Listening socket 1, connections 2 and 4 and their links 3 and 5 all differ, so a number that
    // ends up in the wrong place shows.
    for (std::uint64_t number : {2u, 4u}) {
        TervanConnectionState connection;
        connection.socket = number;
        connection.peerIP = "10.1.2.3";
        connection.peerPort = static_cast<std::uint16_t>(51000 + number);
        connection.port = 4000;
        connection.clientVersion[0] = 11;
        connection.clientVersion[1] = 3072;
        connection.nick = "Host" + std::to_string(number);
        connection.apgar = "abcdefgh";
        connection.serial = "1234";
        connection.holdsNick = true;
        connection.linkState = 3;
        connection.link.socket = number + 1;
        connection.link.host = "chat.example";
        connection.link.port = 4005;
        connection.link.lastTopic = "TOPIC #Host :game";
        record.connections.push_back(connection);
    }
    return record;
}

TEST(CrashRecord, WhatIsWrittenIsReadBackWhole)
{
    const std::string bytes = WriteCrashRecord(SampleRecord());
    TervanRelayState read;
    std::string why;
    ASSERT_TRUE(ReadCrashRecord(bytes.data(), bytes.size(), read, why)) << why;
    // Writing the read state again and comparing bytes covers each stored field at once. A field
    // that the writer left out would go unnoticed, so some values are also checked directly.
    EXPECT_EQ(WriteCrashRecord(read), bytes);
    ASSERT_EQ(read.connections.size(), 2u);
    EXPECT_EQ(read.connections[1].nick, "Host4");
    EXPECT_EQ(read.connections[1].socket, 4u);
    EXPECT_EQ(read.connections[1].link.socket, 5u);
    EXPECT_EQ(read.listening[0].port, 4000);
}

// Each record carries its number; one of version 1, written before records were numbered, reads as 0.
TEST(CrashRecord, NumberIsReadBackAndAnUnnumberedRecordReadsAsZero)
{
    const std::string numbered = WriteCrashRecord(SampleRecord(), 77);
    TervanRelayState read;
    std::string why;
    std::uint64_t sequence = 0;
    ASSERT_TRUE(ReadCrashRecord(numbered.data(), numbered.size(), read, why, &sequence)) << why;
    EXPECT_EQ(sequence, 77u);

    // The header of version 1 is the eight-byte mark and a four-byte version, low byte first, with
    // the state following directly. The length 12 is spelled out because the literal holds zero
    // bytes, at which a plain string conversion would stop.
    const std::string unnumbered = std::string("TERVCRSH\x01\x00\x00\x00", 12) + WriteRelayState(SampleRecord());
    // Starting from 5 proves that the reader stores the 0 rather than leaving the variable alone.
    sequence = 5;
    ASSERT_TRUE(ReadCrashRecord(unnumbered.data(), unnumbered.size(), read, why, &sequence)) << why;
    EXPECT_EQ(sequence, 0u);
    // The state still held two connections from the first read, so a count of 2 and not 4 shows
    // that reading replaces what was there.
    EXPECT_EQ(read.connections.size(), 2u);
}

// A record put together from each connection's kept bytes is the record written whole.
TEST(CrashRecord, RecordOfKeptConnectionBytesIsTheWholeRecord)
{
    const TervanRelayState record = SampleRecord();
    std::vector<std::string> kept;
    for (const TervanConnectionState& connection : record.connections)
        kept.push_back(WriteConnectionBytes(connection));
    // Pointers are taken only after the loop, since a growing vector may move its strings. Their
    // order must be that of record.connections for the bytes to match.
    const std::vector<const std::string*> parts{&kept[0], &kept[1]};
    EXPECT_EQ(WrapCrashRecord(SealRelayState(WriteRelayStateBody(record, parts)), 3), WriteCrashRecord(record, 3));
}

// Each entry damages a copy of a good record in one way and names a piece of the refusal text, so
// a refusal for another reason fails the test.
struct Damage {
    const char* name;
    void (*apply)(std::string& bytes);
    const char* why; // part of the reason given
};

// Byte 8 is the first after the mark, the low byte of the version. Flipping one bit in the middle
// leaves mark, version and length intact, so only the checksum can notice it, while dropping the
// last byte already contradicts the length in the header.
const Damage Damages[] = {
    {"not a record", [](std::string& bytes) { bytes[0] = 'X'; }, "not a crash record"},
    {"a hand-over state", [](std::string& bytes) { bytes = WriteRelayState(SampleRecord()); }, "not a crash record"},
    {"another version", [](std::string& bytes) { bytes[8] = 3; }, "version 3"},
    {"mark only", [](std::string& bytes) { bytes.resize(8); }, "not a crash record"},
    {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 1); }, "as long as its header says"},
    {"a changed byte", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x20; }, "checksum"},
    {"empty", [](std::string& bytes) { bytes.clear(); }, "not a crash record"},
};

TEST(CrashRecord, DamagedRecordIsRefusedWithItsReason)
{
    const std::string good = WriteCrashRecord(SampleRecord());
    for (const Damage& damage : Damages) {
        std::string bytes = good;
        damage.apply(bytes);
        TervanRelayState read;
        std::string why;
        EXPECT_FALSE(ReadCrashRecord(bytes.data(), bytes.size(), read, why)) << damage.name;
        EXPECT_NE(why.find(damage.why), std::string::npos) << damage.name << ": " << why;
        // A refused record must leave the state empty, so a caller never sees part of one.
        EXPECT_TRUE(read.connections.empty() && read.listening.empty()) << damage.name;
    }
}

} // namespace
