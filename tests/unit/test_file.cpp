// test_file.cpp - aFile: opening, reading, writing with flush, 64-bit positions, copy/rename/remove.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "afile.h"
#include "amemory.h"
#include "temp_directory.h"
#include "testplatform.h"

namespace {

namespace fs = std::filesystem;

// Tests run aFile on paths from PathOf and MakeFile and compare two views of the result: what
// aFile reports (counts, IsOpen, IsEof, HasError, Tell) and what Content or std::filesystem finds
// on disk. Reads, writes and seeks share one stream position and one error state, so the order of
// calls within a test matters. Copy, Rename, Remove and the static Exists take names and need no
// open object.
class FileTest : public TempDirectoryTest {
protected:
    static std::string Text(const aString& text)
    {
        // The length is passed along because a text may hold zero bytes, and a std::string built
        // from the pointer alone would end at the first one.
        return text.GetBuffer() ? std::string(text.GetBuffer(), text.GetLength()) : std::string();
    }
};

TEST_F(FileTest, AnEmptyNameOpensNothingAndEveryOperationAnswersClosed)
{
    aFile file(aString(""), "w");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.GetName().IsEmpty());

    // The text starts out filled so that a failed read which cleared it would show.
    aString text("unchanged");
    char buffer[4];
    EXPECT_FALSE(file.Read(text, 0));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(file.ReadAll(text));
    EXPECT_EQ(Text(text), "unchanged");
    EXPECT_EQ(file.Write(aString("x")), 0u);
    file.Seek(10, SEEK_SET);
    file.Flush();
    // A closed file answers -1 for its position but 0 for its size, so the size alone does not
    // tell a closed file from an empty one.
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_FALSE(file.IsEof());
    EXPECT_FALSE(file.HasError());
}

TEST_F(FileTest, AMissingFileKeepsItsNameButDoesNotOpen)
{
    std::string path = PathOf("missing.txt");
    aFile file(aString(path.c_str()), "r");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Text(file.GetName()), path);
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(aFile::Exists(aString(path.c_str())));
    // The file is empty on purpose: existence does not depend on having content.
    EXPECT_TRUE(aFile::Exists(aString(MakeFile("present.txt", "").c_str())));
}

TEST_F(FileTest, WriteTakesTheCountFromTheTextAndFlushesAtOnce)
{
    std::string path = PathOf("out.txt");
    aFile file(aString(path.c_str()), "w");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write(aString("hello ")), 6u);
    EXPECT_EQ(Content(path), "hello "); // visible before the stream closes
    // The count cuts the text: 3 of "world\n" writes "wor", so the newline has to come from the
    // next call.
    EXPECT_EQ(file.Write(aString("world\n"), 3), 3u);
    // The result counts characters of the text, not bytes on disk, so the newline is 1 even where
    // TextModeLineEnd is longer.
    EXPECT_EQ(file.Write(aString("\n"), 1), 1u);
    // A count beyond the text is cut to the text.
    EXPECT_EQ(file.Write(aString("ab"), 50), 2u);
    EXPECT_EQ(file.Write(aString("")), 0u);
    EXPECT_EQ(Content(path), "hello wor" + std::string(TextModeLineEnd) + "ab");
    EXPECT_FALSE(file.HasError());
}

TEST_F(FileTest, AppendModeAddsToTheEnd)
{
    std::string path = MakeFile("log.txt", "first\n");
    {
        aFile file(aString(path.c_str()), "a");
        EXPECT_EQ(file.Write(aString("second\n")), 7u);
    }
    // Only the appended newline goes through text mode; the one MakeFile wrote stays as it was.
    EXPECT_EQ(Content(path), "first\nsecond" + std::string(TextModeLineEnd));
}

TEST_F(FileTest, FailedStreamOperationsLeaveTheErrorUntilClose)
{
    std::string path = MakeFile("data.txt", "abc");
    aFile reader(aString(path.c_str()), "r");
    EXPECT_EQ(reader.Write(aString("x")), 0u);
    EXPECT_TRUE(reader.HasError());
    reader.Close();
    EXPECT_FALSE(reader.HasError());
    EXPECT_FALSE(reader.IsOpen());

    aFile writer(aString(PathOf("w.txt").c_str()), "w");
    char buffer[4];
    EXPECT_EQ(writer.Read(buffer, sizeof buffer), 0u);
    // Only the error checks are left out there; the count of 0 above and the clean write below
    // hold everywhere.
    if (!LeaveOutUnderWine("the error of a read from a write-only stream", "its run-time reports none")) {
        EXPECT_TRUE(writer.HasError());
        EXPECT_NE(writer.GetError(), 0);
    }
    // The next write starts with a clean error.
    EXPECT_EQ(writer.Write(aString("ok")), 2u);
    EXPECT_FALSE(writer.HasError());
}

TEST_F(FileTest, WriteToAFullDeviceReportsFailure)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    aFile file(aString("/dev/full"), "w");
    ASSERT_TRUE(file.IsOpen());
    // The device opens normally and refuses the data only when it is flushed. Without the flush
    // inside Write, the four bytes would sit in the stream's buffer and count as written.
    EXPECT_EQ(file.Write(aString("lost")), 0u);
    EXPECT_TRUE(file.HasError());
}

TEST_F(FileTest, ReadIntoStringFromTheCurrentPosition)
{
    // The literal is split because "\056" would be read as one octal escape. The length 10 (4
    // digits, the zero byte, 5 digits) keeps the text from ending at the zero.
    std::string path = MakeFile("data.bin", std::string("0123\0" "56789", 10));
    aFile file(aString(path.c_str()), "r");
    aString text;
    EXPECT_TRUE(file.Read(text, 4));
    EXPECT_EQ(Text(text), "0123");
    EXPECT_EQ(file.Tell(), 4);
    // Count 0 asks for the file's size; only what is left can come.
    EXPECT_TRUE(file.Read(text, 0));
    // The size is 10 and the position 4, so 6 bytes are left, beginning with the zero byte.
    EXPECT_EQ(Text(text), std::string("\0" "56789", 6));
    EXPECT_EQ(text.GetLength(), 6u);
    // At the end nothing comes and the string stays as it was.
    EXPECT_FALSE(file.Read(text, 5));
    EXPECT_EQ(text.GetLength(), 6u);
    EXPECT_TRUE(file.IsEof());
    EXPECT_FALSE(file.HasError());
}

TEST_F(FileTest, ReadIntoBufferCountsBytesAndStopsAtTheEnd)
{
    std::string path = MakeFile("data.txt", "abcdef");
    aFile file(aString(path.c_str()), "r");
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_FALSE(file.IsEof());
    // Asking for 8 with 2 left runs into the end, and that sets the end-of-file state; the earlier
    // read of 4 out of 6 did not.
    EXPECT_EQ(file.Read(buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_TRUE(file.IsEof());
    EXPECT_FALSE(file.HasError());
}

TEST_F(FileTest, ReadAllReadsTheWholeFileAndKeepsThePosition)
{
    std::string content(3000, 'x');
    content[1500] = '\0';
    std::string path = MakeFile("data.bin", content);
    aFile file(aString(path.c_str()), "r");
    // Starting away from the beginning shows both that ReadAll still returns the first 100 bytes
    // and that it puts the position back.
    file.Seek(100, SEEK_SET);
    aString text;
    EXPECT_TRUE(file.ReadAll(text));
    EXPECT_EQ(Text(text), content);
    EXPECT_EQ(file.Tell(), 100);
    EXPECT_FALSE(file.HasError());
}

TEST_F(FileTest, ReadAllOfAnEmptyFileLeavesTheStringAlone)
{
    aFile file(aString(MakeFile("empty.txt", "").c_str()), "r");
    aString text("before");
    EXPECT_FALSE(file.ReadAll(text));
    EXPECT_EQ(Text(text), "before");
    // Count 0 stands for the file's size, which is 0 here too, so the read brings nothing and
    // answers false.
    EXPECT_FALSE(file.Read(text, 0));
    EXPECT_EQ(Text(text), "before");
}

TEST_F(FileTest, PositionsAndSizesAre64Bit)
{
    std::string path = PathOf("sparse.bin");
    aFile file(aString(path.c_str()), "w+");
    ASSERT_TRUE(file.IsOpen());
    const long long far = 5000000000LL; // beyond 32 bits
    // Seeking past the end of an empty file is allowed and does not make it longer; the write
    // below does. A position cut to 32 bits would come back as 705032704.
    file.Seek(far, SEEK_SET);
    EXPECT_FALSE(file.HasError());
    EXPECT_EQ(file.Tell(), far);
    ASSERT_EQ(file.Write(aString("z")), 1u);
    EXPECT_EQ(file.Tell(), far + 1);
    file.Seek(10, SEEK_SET);
    EXPECT_EQ(file.GetSize(), far + 1);
    EXPECT_EQ(file.Tell(), 10); // GetSize keeps the position
    // The size is far + 1, so one byte before the end is far, where the "z" lies.
    file.Seek(-1, SEEK_END);
    EXPECT_EQ(file.Tell(), far);
    file.Seek(-1, SEEK_CUR);
    EXPECT_EQ(file.Tell(), far - 1);
}

TEST_F(FileTest, CopyResults)
{
    std::string source = MakeFile("Source.txt", "content");
    std::string sourceOtherCase = PathOf("SOURCE.TXT");
    std::string missing = PathOf("missing.txt");
    std::string noDirectory = PathOf("no/such/dir/target.txt");

    // Names that differ only in case are refused even where they would be two files. Where they
    // are one file, opening the target for writing would empty the source.
    EXPECT_EQ(aFile::Copy(aString(source.c_str()), aString(sourceOtherCase.c_str())), -1);
    // Nothing was made (on a file system that ignores case, SOURCE.TXT is Source.txt itself).
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    EXPECT_EQ(Content(source), "content");
    // -2 means the source did not open. The target must not appear, so it may not be created
    // before the source is known to open.
    EXPECT_EQ(aFile::Copy(aString(missing.c_str()), aString(PathOf("t.txt").c_str())), -2);
    EXPECT_FALSE(fs::exists(PathOf("t.txt")));
    // -3 means the source opened but the target could not be.
    EXPECT_EQ(aFile::Copy(aString(source.c_str()), aString(noDirectory.c_str())), -3);
}

TEST_F(FileTest, CopyMovesLargeFilesInChunks)
{
    // Larger than two chunks of 512 KiB, with zero bytes and every other byte value.
    std::string content;
    // The size is 2 * 524288 + 1234 = 1049810, so the last chunk is a partial one. As 7 is odd, i
    // * 7 runs through all 256 byte values before it repeats.
    for (unsigned i = 0; i < 0x80000u * 2 + 1234; ++i)
        content.push_back(static_cast<char>((i * 7) & 0xFF));
    std::string source = MakeFile("big.bin", content);
    std::string target = MakeFile("copy.bin", "old content that is replaced");
    EXPECT_EQ(aFile::Copy(aString(source.c_str()), aString(target.c_str())), static_cast<long long>(content.size()));
    // A plain comparison keeps a failure from printing a megabyte of bytes.
    EXPECT_TRUE(Content(target) == content);

    std::string empty = MakeFile("empty.bin", "");
    std::string emptyCopy = PathOf("empty-copy.bin");
    // 0 is a success with nothing to copy, as failures are negative; the target is still created.
    EXPECT_EQ(aFile::Copy(aString(empty.c_str()), aString(emptyCopy.c_str())), 0);
    EXPECT_TRUE(fs::exists(emptyCopy));
    EXPECT_EQ(fs::file_size(emptyCopy), 0u);
}

TEST_F(FileTest, ADirectoryInAFilesPlaceDoesNotOpen)
{
    // Linux would open a directory for reading and then fail every read (and report a huge size).
    fs::create_directories(m_dir / "folder");
    aString folder(PathOf("folder").c_str());
    aFile file(folder, "r");
    EXPECT_FALSE(file.IsOpen());
    aString text("unchanged");
    EXPECT_FALSE(file.ReadAll(text));
    // A directory as the source gives the same -2 as a missing file.
    EXPECT_EQ(aFile::Copy(folder, aString(PathOf("t.bin").c_str())), -2);
}

TEST_F(FileTest, CopyStopsOnWriteFailure)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    std::string source = MakeFile("s.txt", "some bytes");
    // -4 is a target that opened but did not take the data, unlike -3, where it never opened.
    EXPECT_EQ(aFile::Copy(aString(source.c_str()), aString("/dev/full")), -4);
}

TEST_F(FileTest, RenameAndRemove)
{
    std::string oldName = MakeFile("old.txt", "data");
    std::string newName = PathOf("new.txt");
    std::string missing = PathOf("missing.txt");

    EXPECT_FALSE(aFile::Rename(aString(missing.c_str()), aString(newName.c_str())));
    EXPECT_FALSE(fs::exists(newName));
    EXPECT_FALSE(aFile::Remove(aString(missing.c_str())));

    EXPECT_TRUE(aFile::Rename(aString(oldName.c_str()), aString(newName.c_str())));
    EXPECT_FALSE(fs::exists(oldName));
    EXPECT_EQ(Content(newName), "data");

    EXPECT_TRUE(aFile::Remove(aString(newName.c_str())));
    EXPECT_FALSE(fs::exists(newName));
}

TEST_F(FileTest, CreateGivesTheCallerAnOpenObject)
{
    std::string path = PathOf("created.txt");
    aFile* file = aFile::Create(aString(path.c_str()), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_NE(file->GetHandle(), nullptr);
    EXPECT_EQ(file->Write(aString("x")), 1u);
    // The caller owns the object that Create returns and has to delete it.
    A_DELETE(file);
    EXPECT_EQ(Content(path), "x");
}

} // namespace
