// test_textfile.cpp - aTextFile: loading lines at line feeds, editing lines, saving and loading again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amemory.h"
#include "atextfile.h"
#include "temp_directory.h"
#include "testplatform.h"

namespace {

// Windows text mode turns CR LF into LF while reading; elsewhere the CR stays in the line.
#if defined(_WIN32)
const bool g_textModeDropsCarriageReturn = true;
#else
const bool g_textModeDropsCarriageReturn = false;
#endif

// Turns aTextFile lines and aString results into standard strings, so that the tests can compare
// whole lists at once and a failure prints both sides.
class TextFileTest : public TempDirectoryTest {
protected:
    // Line numbers run from 1 to GetLineCount() inclusive. Each line is copied by its length and
    // not up to the first zero byte, which the case with a zero byte inside a line relies on. A
    // null buffer is taken as an empty line.
    static std::vector<std::string> Lines(const aTextFile& file)
    {
        std::vector<std::string> lines;
        for (unsigned n = 1; n <= file.GetLineCount(); ++n) {
            aString line = file.GetLine(n);
            lines.push_back(line.GetBuffer() ? std::string(line.GetBuffer(), line.GetLength()) : "");
        }
        return lines;
    }

    // Stops at the first zero byte, unlike Lines, so it suits names and lines that hold none. A
    // null buffer reads as an empty string.
    static std::string Text(const aString& text) { return text.GetBuffer() ? text.GetBuffer() : ""; }

    aString Path(const std::string& name) const { return aString(PathOf(name).c_str()); }
};

TEST_F(TextFileTest, LoadingSplitsAtLineFeedsAndDropsAnUnterminatedLastLine)
{
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    // A line counts once its line feed has been read: "x" gives no lines and "a\nb" gives just
    // "a", while two line feeds alone give two empty lines. The zero-byte content passes its
    // length 4, because a string built from the bare literal would end after "a".
    const Case cases[] = {
        {"", {}},
        {"\n\n", {"", ""}},
        {"x", {}},
        {"a\nb", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"a\r\nb\r\n", g_textModeDropsCarriageReturn ? std::vector<std::string>{"a", "b"}
                                                     : std::vector<std::string>{"a\r", "b\r"}},
    };
    for (const Case& c : cases) {
        aTextFile file(aString(MakeFile("load.txt", c.content).c_str()));
        // The empty file counts as loaded too, so having no lines does not mean that there was no
        // file. IsOpen stays true even though the handle is already gone, as the next test shows.
        EXPECT_TRUE(file.IsLoaded());
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(Lines(file), c.lines) << "content of " << c.content.size() << " bytes";
    }
}

TEST_F(TextFileTest, TheStreamIsClosedAfterLoading)
{
    aTextFile file(aString(MakeFile("one.txt", "line\n").c_str()));
    EXPECT_EQ(file.GetHandle(), nullptr);
    // Loading has read to the end of the file, yet no end-of-file state is reported once the
    // stream is closed.
    EXPECT_FALSE(file.IsEof());
    EXPECT_EQ(Text(file.GetName()), PathOf("one.txt"));
}

TEST_F(TextFileTest, AMissingFileIsNotLoadedAndHasNoLines)
{
    aTextFile file(Path("missing.cfg"));
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetLineCount(), 0u);
    // With no lines, both ends answer with an empty string, so a caller need not check the count
    // first.
    EXPECT_TRUE(file.GetFirstLine().IsEmpty());
    EXPECT_TRUE(file.GetLastLine().IsEmpty());
    // The name is kept although opening failed.
    EXPECT_EQ(Text(file.GetName()), PathOf("missing.cfg"));

    aTextFile empty;
    EXPECT_FALSE(empty.IsLoaded());
    EXPECT_EQ(empty.GetLineCount(), 0u);
}

TEST_F(TextFileTest, EditingLines)
{
    aTextFile file(aString(MakeFile("edit.txt", "one\ntwo\nthree\n").c_str()));
    EXPECT_EQ(Text(file.GetFirstLine()), "one");
    EXPECT_EQ(Text(file.GetLastLine()), "three");

    // The new text goes before the line with the given number. Position 0 is ignored, 1 puts
    // "zero" in front, and 3 then puts "one-and-a-half" before "two". A position past the end
    // appends, here 5 + 5 = 10.
    file.InsertLine(aString("ignored"), 0);
    file.InsertLine(aString("zero"), 1);
    file.InsertLine(aString("one-and-a-half"), 3);
    file.InsertLine(aString("appended"), file.GetLineCount() + 5);
    file.AddLine(aString("last"));
    EXPECT_EQ(Lines(file), (std::vector<std::string>{"zero", "one", "one-and-a-half", "two", "three",
                                                     "appended", "last"}));

    // Numbers outside 1 to GetLineCount() remove nothing, so all 7 lines are still there.
    file.RemoveLine(0);
    file.RemoveLine(file.GetLineCount() + 1);
    EXPECT_EQ(file.GetLineCount(), 7u);
    // A removal renumbers the lines behind it. After "zero" is gone, the last line is "last", and
    // number 2 is "one-and-a-half", which leaves four lines.
    file.RemoveLine(1);
    file.RemoveLine(file.GetLineCount());
    file.RemoveLine(2);
    EXPECT_EQ(Lines(file), (std::vector<std::string>{"one", "two", "three", "appended"}));
    EXPECT_EQ(Text(file.GetFirstLine()), "one");
    EXPECT_EQ(Text(file.GetLastLine()), "appended");
}

TEST_F(TextFileTest, SaveWritesEveryLineWithALineFeedSoLoadingGivesTheSameLines)
{
    aTextFile file;
    file.AddLine(aString("first"));
    file.AddLine(aString(""));
    file.AddLine(aString("last"));
    ASSERT_TRUE(file.Save(Path("saved.txt")));
    // The expected bytes use the line end of the platform's text mode. The empty middle line shows
    // as two line ends in a row.
    const std::string end = TextModeLineEnd;
    EXPECT_EQ(Content(PathOf("saved.txt")), "first" + end + end + "last" + end);

    aTextFile loaded(Path("saved.txt"));
    EXPECT_EQ(Lines(loaded), (std::vector<std::string>{"first", "", "last"}));
}

TEST_F(TextFileTest, SaveWithAnEmptyNameWritesBackToTheLoadedFile)
{
    // "b" has no line feed, so loading drops it and saving writes back just "a" and the added "c".
    aTextFile file(aString(MakeFile("config.txt", "a\nb").c_str()));
    file.AddLine(aString("c"));
    ASSERT_TRUE(file.Save(aString("")));
    const std::string end = TextModeLineEnd;
    EXPECT_EQ(Content(PathOf("config.txt")), "a" + end + "c" + end);
}

TEST_F(TextFileTest, SaveFailures)
{
    aTextFile unnamed;
    unnamed.AddLine(aString("x"));
    // Nothing was loaded, so there is no earlier name to fall back on when the given one is empty.
    EXPECT_FALSE(unnamed.Save(aString("")));
    EXPECT_FALSE(unnamed.Save(Path("no/such/dir/file.txt")));
    // Opening /dev/full works but writing to it fails for lack of space, so this covers a failure
    // after the open. Systems without that device skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(unnamed.Save(aString("/dev/full")));
    }
}

TEST_F(TextFileTest, CreateGivesTheCallerALoadedObject)
{
    aTextFile* file = aTextFile::Create(aString(MakeFile("created.txt", "x\ny\n").c_str()));
    // Must stop the test on null, as the next lines use the pointer. The caller owns the object
    // and releases it with A_DELETE.
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsLoaded());
    EXPECT_EQ(file->GetLineCount(), 2u);
    A_DELETE(file);
}

} // namespace
