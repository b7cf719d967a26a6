// test_widestring.cpp - aWideString: 16-bit units, byte-for-byte conversions and character positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "astring.h"

namespace {

std::u16string Units(const aWideString& s)
{
    // A null buffer turns into an empty string here, so tests that must tell null from empty look
    // at GetBuffer directly.
    return s.GetBuffer() ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}

std::string Bytes(const aString& s)
{
    return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

} // namespace

TEST(WideStringStorage, LengthsCountCharactersAndStorageCountsBytes)
{
    aWideString s(u"abc");
    EXPECT_EQ(s.GetCharSize(), 2u);
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_EQ(s.GetData()->GetLength(), 6u);
    // Three characters take 6 bytes and the two-byte terminator brings the capacity to 8.
    EXPECT_EQ(s.GetData()->GetCapacity(), 8u);
    EXPECT_EQ(s.GetBuffer()[3], u'\0');

    aWideString empty;
    ASSERT_NE(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetBuffer()[0], u'\0');
    EXPECT_EQ(empty.GetData()->GetCapacity(), 2u);
    // A null pointer gives a string without a buffer, unlike u"", which holds a terminator; the
    // two still compare equal.
    EXPECT_EQ(aWideString(nullptr).GetBuffer(), nullptr);
    EXPECT_TRUE(aWideString(nullptr) == empty);
    EXPECT_EQ(aWideString(u'x').GetLength(), 1u);
}

TEST(WideStringStorage, SetLengthAndSharing)
{
    aWideString a(u"abcdef");
    aWideString b = a;
    EXPECT_EQ(a.GetData(), b.GetData());
    // Both strings share one data block at this point, so b needs its own copy before it is
    // shortened, or a would change too.
    b.SetLength(3);
    EXPECT_EQ(Units(b), u"abc");
    EXPECT_EQ(b.GetLength(), 3u);
    EXPECT_EQ(b.GetData()->GetLength(), 6u);
    EXPECT_EQ(b.GetBuffer()[3], u'\0');
    EXPECT_EQ(Units(a), u"abcdef");

    aWideString c = a;
    c = u"xy";
    EXPECT_EQ(Units(c), u"xy");
    EXPECT_EQ(Units(a), u"abcdef");

    b.SetLength(5); // fits in the old room
    // The room is still that of "abcdef": (6 + 1) * 2 = 14 bytes. Five characters and a terminator
    // need only 12.
    EXPECT_EQ(b.GetData()->GetCapacity(), 14u);
    b.SetLength(9); // makes room only, exactly 9 characters and the terminator
    EXPECT_EQ(Units(b), u"abc");
    // (9 + 1) * 2 = 20 bytes, while the text stays at three characters.
    EXPECT_EQ(b.GetData()->GetCapacity(), 20u);
}

TEST(WideStringConversion, BytesRoundTripUnchanged)
{
    aWideString wide(aString("\x41\xE9\x7F"));
    // Each byte becomes the unit of the same value. Widening 0xE9 as a signed char would give
    // 0xFFE9 instead.
    EXPECT_EQ(Units(wide), (std::u16string{0x0041, 0x00E9, 0x007F}));
    EXPECT_EQ(Bytes(aString(wide)), "\x41\xE9\x7F");

    std::string every;
    // Starts at 1 because a zero byte would end the C string. Position i therefore holds the value
    // i + 1.
    for (int b = 1; b < 256; ++b)
        every.push_back(static_cast<char>(b));
    aString original(every.c_str());
    aWideString widened(original);
    ASSERT_EQ(widened.GetLength(), 255u);
    for (unsigned i = 0; i < 255; ++i)
        ASSERT_EQ(widened.GetBuffer()[i], i + 1);
    EXPECT_EQ(Bytes(aString(widened)), every);
    EXPECT_EQ(Units(aWideString("caf\xE9")), u"caf\u00E9");
}

TEST(WideStringConversion, NullAndUnrepresentable)
{
    // The typed null pointer selects the conversion from narrow text rather than the wide
    // constructor.
    const char* nullText = nullptr;
    EXPECT_EQ(aWideString(nullText).GetBuffer(), nullptr);
    EXPECT_EQ(aWideString(aString(nullptr)).GetBuffer(), nullptr);
    EXPECT_EQ(aString(aWideString(nullptr)).GetBuffer(), nullptr);
    const aWideChar* nullWide = nullptr;
    EXPECT_EQ(aString(nullWide).GetBuffer(), nullptr);
    // Units above 0xFF have no byte of their own.
    EXPECT_EQ(Bytes(aString(aWideString(u"a\u263Ab"))), "a?b");
    // 0x0100 is the first value that does not fit in a byte. Its low byte is zero, so plain
    // truncation would not produce the question mark.
    EXPECT_EQ(Bytes(aString(u"x\u0100")), "x?");
}

TEST(WideStringOperations, SameRulesInCharacters)
{
    const aWideString abcdef(u"abcdef");
    // A count of 0 means everything up to the end; a start past the end gives an empty string, and
    // a count that is too large is cut to what remains.
    EXPECT_EQ(Units(abcdef.Mid(4, 0)), u"ef");
    EXPECT_EQ(Units(abcdef.Mid(7, 0)), u"");
    EXPECT_EQ(Units(abcdef.Mid(4, 9)), u"ef");
    EXPECT_EQ(Units(abcdef.Left(2)), u"ab");
    EXPECT_EQ(Units(abcdef.Right(2)), u"ef");
    // Asking for more characters than the string has gives an empty string, not the whole one.
    EXPECT_EQ(Units(abcdef.Right(7)), u"");
    EXPECT_EQ(Units(aWideString(u"  abc;;").Trim(u" ;", 3)), u"abc");
    // With 3 both ends are trimmed; with 2 only the trailing semicolons go and the leading spaces
    // stay.
    EXPECT_EQ(Units(aWideString(u"  abc;;").Trim(u" ;", 2)), u"  abc");
    EXPECT_EQ(aWideString(u"a.b").Find(u"."), 1);
    // The last argument asks for the last match, at index 3, instead of the first at index 1.
    EXPECT_EQ(aWideString(u"a.b.c").Find(u".", true), 3);
    // The attempt at index 0 fails on its third character, so the search must resume at index 1
    // and not skip the characters already compared.
    EXPECT_EQ(aWideString(u"aaab").Find(u"aab"), 1);
    EXPECT_TRUE(aWideString(u"NAME").Contains(u"am", false));
    EXPECT_FALSE(aWideString(u"NAME").Contains(u"am", true));
    EXPECT_EQ(Units(aWideString(u"abc").Insert(u"XY", 10)), u"abcXY");
    EXPECT_EQ(Units(aWideString(u"abc").Insert(u"XY", 1)), u"aXYbc");
    EXPECT_EQ(Units(aWideString(u"Hello").Replace(u"L", u"\u00E9", false)), u"He\u00E9\u00E9o");
    EXPECT_EQ(Units(aWideString(u"a-b").Remove(u"-", true)), u"ab");
    aWideString joined(u"ab");
    joined += u"cd";
    EXPECT_EQ(Units(joined), u"abcd");
    EXPECT_EQ(Units(joined + aWideString(u"!")), u"abcd!");
}

TEST(WideStringOperations, CaseFoldsOnlyAsciiLetters)
{
    EXPECT_TRUE(aWideString(u"A") == aWideString(u"a"));
    EXPECT_TRUE(aWideString(u"Key") == u"kEY");
    // The equality operator ignores ASCII case, whereas Compare with true tells the cases apart.
    EXPECT_FALSE(aWideString(u"A").Compare(u"a", true));
    // Latin-1 and other letters compare unchanged.
    EXPECT_FALSE(aWideString(u"\u00C9") == aWideString(u"\u00E9"));
    // A unit whose low byte is an ASCII letter is not that letter.
    EXPECT_FALSE(aWideString(u"\u0141") == aWideString(u"a"));
    // The low byte of 0x0161 is 0x61, the code of 'a', so folding or comparing only that byte
    // would wrongly match.
    EXPECT_FALSE(aWideString(u"\u0161") == aWideString(u"A"));
    EXPECT_TRUE(aWideString(u"CONFIG.Key").Match(u"config.*", false));
    EXPECT_FALSE(aWideString(u"CONFIG.Key").Match(u"config.*", true));
    EXPECT_EQ(Units(aWideString(u"aZ\u00E9\u0161").ToUpper()), u"AZ\u00E9\u0161");
    EXPECT_EQ(Units(aWideString(u"aZ\u00C9").ToLower()), u"az\u00C9");
}

TEST(WideStringNumbers, ToIntToDoubleAndConstructors)
{
    // Leading blanks are skipped, the sign is read, and parsing stops at the first character that
    // is not a digit.
    EXPECT_EQ(aWideString(u" -12x").ToInt(), -12);
    // A value too large for int is held at the maximum, 2^31 - 1, instead of wrapping.
    EXPECT_EQ(aWideString(u"99999999999").ToInt(), 2147483647);
    EXPECT_EQ(aWideString(u"abc").ToInt(), 0);
    EXPECT_EQ(aWideString(nullptr).ToInt(), 0);
    EXPECT_EQ(aWideString(u"\u0661").ToInt(), 0); // only ASCII digits count
    EXPECT_DOUBLE_EQ(aWideString(u"2.5").ToDouble(), 2.5);
    EXPECT_EQ(Units(aWideString(-7)), u"-7");
    EXPECT_EQ(Units(aWideString(0.5)), u"0.500000");
}

TEST(WideStringFormat, PrintfAndFormat)
{
    aWideString s(u"old");
    // In the wide format, %s still takes a narrow string.
    s.Printf(u"%d-%s", 5, "x");
    EXPECT_EQ(Units(s), u"5-x");
    EXPECT_EQ(Units(aWideString::Format(u"[%03d] \u00E9", 7)), u"[007] \u00E9");

    const wchar_t unconvertible[] = {0x263A, 0};
    // With no buffer and size 0, snprintf only measures, and returns a negative value if the
    // character cannot be converted. The checks below need that error, so they are skipped where
    // it is not reported.
    if (std::snprintf(nullptr, 0, "%ls", unconvertible) >= 0)
        GTEST_SKIP() << "this run-time drops the character without reporting an error";
    aWideString kept(u"kept");
    // A failed Printf must leave the old text alone; Format has no old text and returns an empty
    // string.
    kept.Printf(u"%ls", unconvertible);
    EXPECT_EQ(Units(kept), u"kept");
    EXPECT_TRUE(aWideString::Format(u"%ls", unconvertible).IsEmpty());
}
