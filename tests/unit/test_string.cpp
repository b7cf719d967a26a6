// test_string.cpp - aString: shared storage, copy-on-write, searches, wildcards, building and formatting.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "astring.h"

namespace {

// The text of a string, exactly GetLength bytes; a string without a buffer reads as "".
std::string Text(const aString& s)
{
    // The explicit length keeps zero bytes inside the text, and the test comes first because
    // building a std::string from a null pointer is undefined.
    return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

// The storage invariant: the buffer holds length bytes plus a zero terminator inside the capacity.
void ExpectTerminated(const aString& s)
{
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next line.
    const aStringData* data = s.GetData();
    ASSERT_NE(data, nullptr);
    if (!data->GetBuffer())
        return;
    // The capacity counts the terminator: "abc" has length 3 and needs at least 4 bytes.
    EXPECT_GE(data->GetCapacity(), data->GetLength() + 1);
    EXPECT_EQ(data->GetBuffer()[data->GetLength()], '\0');
}

} // namespace

TEST(StringStorage, EmptyFormsDifferOnlyInTheBuffer)
{
    aString withBuffer("");
    aString withoutBuffer(nullptr);
    aString byDefault;
    // Holding the null in a variable gives the constructor a typed const char* instead of the
    // nullptr literal.
    const char* nullText = nullptr;
    aString fromNullPointer(nullText);

    ASSERT_NE(withBuffer.GetBuffer(), nullptr);
    EXPECT_STREQ(withBuffer.GetBuffer(), "");
    ASSERT_NE(byDefault.GetBuffer(), nullptr);
    EXPECT_STREQ(byDefault.GetBuffer(), "");
    EXPECT_EQ(withoutBuffer.GetBuffer(), nullptr);
    EXPECT_EQ(fromNullPointer.GetBuffer(), nullptr);

    for (const aString* s : {&withBuffer, &withoutBuffer, &byDefault, &fromNullPointer}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetLength(), 0u);
        // A count of 1 for all four shows that empty strings do not share one common empty record.
        EXPECT_EQ(s->GetData()->GetRefCount(), 1);
    }
    // Equality must not depend on whether an empty string has a buffer.
    EXPECT_TRUE(withBuffer == withoutBuffer);
    EXPECT_TRUE(withoutBuffer == "");
    EXPECT_FALSE(withoutBuffer != withBuffer);
}

TEST(StringStorage, ClearDropsTheBufferAndLeavesSharersAlone)
{
    aString a("text");
    // Both strings now hold one record, so Clear has to let go of it rather than empty it; a is
    // then the only holder and its count falls from 2 to 1.
    aString b = a;
    b.Clear();
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(Text(a), "text");
    EXPECT_EQ(a.GetData()->GetRefCount(), 1);
}

TEST(StringStorage, ZeroCharacterCountsButReadsAsEmptyText)
{
    // The length is stored and not measured, so one zero byte counts as one character, while
    // EXPECT_STREQ stops at that byte and sees "".
    aString zero('\0');
    EXPECT_EQ(zero.GetLength(), 1u);
    EXPECT_FALSE(zero.IsEmpty());
    EXPECT_STREQ(zero.GetBuffer(), "");
    EXPECT_EQ(Text(aString('x')), "x");
}

TEST(StringStorage, BuffersAreExactFit)
{
    aString s("abc");
    // Capacity is the length plus one byte for the terminator: 3 + 1 here, 5 + 1 for "abcde" and 2
    // + 1 for the slice "bc".
    EXPECT_EQ(s.GetData()->GetCapacity(), 4u);
    aString joined = s + aString("de");
    EXPECT_EQ(joined.GetData()->GetCapacity(), 6u);
    ExpectTerminated(joined);
    aString cut = joined.Mid(1, 2);
    EXPECT_EQ(cut.GetData()->GetCapacity(), 3u);
    ExpectTerminated(cut);
}

TEST(StringStorage, ReserveKeepsWhatFitsAndZeroFills)
{
    aString s("abcdef");
    // The pointer stays usable through both calls because Reserve replaces the buffer inside the
    // record, not the record itself.
    aStringData* data = s.GetData();
    // The size passed excludes the terminator: 3 gives a capacity of 4 and cuts "abcdef" to "abc".
    data->Reserve(3, 1);
    EXPECT_EQ(data->GetCapacity(), 4u);
    EXPECT_EQ(data->GetLength(), 3u);
    // The count of 4 makes std::string take in the zero byte, which a plain C string would drop
    // from the comparison.
    EXPECT_EQ(std::string(data->GetBuffer(), 4), std::string("abc\0", 4));

    // Growing leaves the length at 3, and the remaining 9 - 3 = 6 bytes must all be zero.
    data->Reserve(8, 1);
    EXPECT_EQ(data->GetCapacity(), 9u);
    EXPECT_EQ(data->GetLength(), 3u);
    EXPECT_EQ(std::string(data->GetBuffer(), 9), std::string("abc\0\0\0\0\0\0", 9));

    // Without an old buffer the length stays as it was.
    aString none(nullptr);
    none.GetData()->Reserve(5, 1);
    EXPECT_EQ(none.GetData()->GetLength(), 0u);
    EXPECT_EQ(none.GetData()->GetCapacity(), 6u);
}

TEST(StringStorage, AssignGrowsOnlyWhenTheTextDoesNotFit)
{
    aString s("abcdef");
    aStringData* data = s.GetData();
    // "xy" needs 3 bytes and fits the 7 that "abcdef" took, so the buffer stays; the ten digits
    // below need 11 and make it grow to exactly that.
    data->Assign("xy", 2, 1);
    EXPECT_EQ(Text(s), "xy");
    EXPECT_EQ(data->GetCapacity(), 7u);
    data->Assign("0123456789", 10, 1);
    EXPECT_EQ(Text(s), "0123456789");
    EXPECT_EQ(data->GetCapacity(), 11u);
    ExpectTerminated(s);
}

// Two strings over one storage: every change through one must leave the other's text intact.
class StringSharing : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so a must stay above b, which copies
    // it. Each test starts with a fresh pair and a reference count of 2.
    aString a{"original"};
    aString b{a};
};

TEST_F(StringSharing, CopiesShareOneRecord)
{
    EXPECT_EQ(a.GetData(), b.GetData());
    EXPECT_EQ(a.GetData()->GetRefCount(), 2);
    EXPECT_TRUE(a.GetData()->IsShared());
    aString c;
    // c has an empty record of its own up to here; the assignment must swap it for a's record and
    // raise the count from 2 to 3.
    c = a;
    EXPECT_EQ(c.GetData(), a.GetData());
    EXPECT_EQ(a.GetData()->GetRefCount(), 3);
}

TEST_F(StringSharing, AssigningTextToEitherHolderLeavesTheOther)
{
    b = "changed";
    EXPECT_EQ(Text(a), "original");
    EXPECT_EQ(Text(b), "changed");
    EXPECT_NE(a.GetData(), b.GetData());
    // b has moved to another record and must have given back its reference, which leaves a alone
    // on the old one.
    EXPECT_EQ(a.GetData()->GetRefCount(), 1);

    // c joins the record b got from the assignment, so the same separation is checked once more on
    // a record made that way.
    aString c(b);
    c = "again";
    EXPECT_EQ(Text(b), "changed");
    EXPECT_EQ(Text(c), "again");
}

TEST_F(StringSharing, SetLengthOnEitherHolderLeavesTheOther)
{
    // A cut made in the shared record would turn a's text into "orig" as well.
    b.SetLength(4);
    EXPECT_EQ(Text(a), "original");
    EXPECT_EQ(Text(b), "orig");

    // The roles are reversed here: the source of the copy is cut and the copy must keep the full
    // text.
    aString c(a);
    a.SetLength(2);
    EXPECT_EQ(Text(c), "original");
    EXPECT_EQ(Text(a), "or");
}

TEST_F(StringSharing, SelfAndSameStorageAssignmentChangeNothing)
{
    // Each assignment below gives a the record it already holds, so the references taken and
    // dropped must cancel out. A count above 2 would leak the record, and one below 2 would free
    // it while a string still uses it.
    aStringData* record = a.GetData();
    a = a;
    EXPECT_EQ(a.GetData(), record);
    EXPECT_EQ(record->GetRefCount(), 2);
    a = b;
    EXPECT_EQ(a.GetData(), record);
    EXPECT_EQ(record->GetRefCount(), 2);
    a.Attach(record);
    EXPECT_EQ(record->GetRefCount(), 2);
    EXPECT_EQ(Text(a), "original");
}

TEST_F(StringSharing, UnsharedAssignmentWorksInPlace)
{
    // Once b lets go, a is the only holder, so the new text may be written into the same record
    // without harm to another string.
    b.Clear();
    aStringData* record = a.GetData();
    a = "short";
    EXPECT_EQ(a.GetData(), record);
    EXPECT_EQ(Text(a), "short");
    ExpectTerminated(a);
}

TEST(StringAssign, SelfAssignmentOfTheOnlyHolder)
{
    aString solo("solo");
    // With a single holder the order matters: dropping the old reference before taking the new one
    // would bring the count to 0 and free the very text being assigned.
    aStringData* record = solo.GetData();
    solo = solo;
    solo.Attach(solo.GetData());
    EXPECT_EQ(solo.GetData(), record);
    EXPECT_EQ(record->GetRefCount(), 1);
    EXPECT_EQ(Text(solo), "solo");
}

TEST(StringAssign, NullPointerLeavesTheString)
{
    aString s("keep");
    // Assigning a null pointer is ignored, whereas constructing from one gives an empty string
    // without a buffer.
    const char* nothing = nullptr;
    s = nothing;
    EXPECT_EQ(Text(s), "keep");
}

TEST(StringAssign, TextFromInsideTheOwnBuffer)
{
    aString s("abcdef");
    // The source lies inside the buffer being written: "cdef" moves from offset 2 to offset 0 over
    // its own bytes. The copy must therefore allow for overlap, and the old buffer must not be
    // freed before it is read.
    s = s.GetBuffer() + 2;
    EXPECT_EQ(Text(s), "cdef");
}

TEST(StringSetLength, CutsOrOnlyMakesRoom)
{
    aString s("hello");
    s.SetLength(2);
    EXPECT_EQ(Text(s), "he");
    EXPECT_EQ(s.GetData()->GetCapacity(), 6u); // no shrink
    // The length asked for is above the current 2, so this only asks for room, which is there
    // already. The characters cut off before do not come back.
    s.SetLength(4);
    EXPECT_EQ(Text(s), "he");
    EXPECT_EQ(s.GetLength(), 2u);
    // Room for 10 characters and the terminator is 11 bytes, more than the 6 at hand, so the
    // buffer grows while the length stays 2.
    s.SetLength(10);
    EXPECT_EQ(Text(s), "he");
    EXPECT_EQ(s.GetData()->GetCapacity(), 11u);
    ExpectTerminated(s);

    aString none(nullptr);
    // Making room gives the string a terminated buffer, yet it still counts as empty.
    none.SetLength(3);
    EXPECT_TRUE(none.IsEmpty());
    ASSERT_NE(none.GetBuffer(), nullptr);
    EXPECT_STREQ(none.GetBuffer(), "");
}

TEST(StringCompare, CaseModes)
{
    // The column exact is the result with case respected, folded the one with ASCII case ignored.
    struct Case {
        const char* left;
        const char* right;
        bool exact;
        bool folded;
    };
    const Case cases[] = {
        {"NICK", "nick", false, true},
        {"nick", "nick", true, true},
        {"nick", "nicks", false, false},
        {"", nullptr, true, true},
        {"a", "", false, false},
        {"[x]", "[X]", false, true},
        {"@", "`", false, false},        // neighbours of the letters are not folded
        {"\xC9", "\xE9", false, false}, // neither are bytes above 0x7F
    };
    for (const Case& c : cases) {
        // Only the right side can be null in the table, and a null pointer must not reach
        // std::string.
        SCOPED_TRACE(std::string(c.left) + " / " + (c.right ? c.right : "(null)"));
        aString left(c.left);
        aString right(c.right);
        EXPECT_EQ(left.Compare(right, true), c.exact);
        EXPECT_EQ(left.Compare(right, false), c.folded);
        // The operators follow the comparison that ignores case, so "NICK" == "nick" holds
        // although Compare with true says they differ.
        EXPECT_EQ(left == right, c.folded);
        EXPECT_EQ(left == c.right, c.folded);
        EXPECT_EQ(left != right, !c.folded);
    }
}

TEST(StringSearch, FindAndContains)
{
    // The columns forward and backward are the index of the first and of the last occurrence, or
    // -1 for none: "." in "a.b.c" gives 1 and 3.
    struct Case {
        const char* text;
        const char* find;
        int forward;
        int backward;
    };
    // An empty search text is not found anywhere, so it gives -1 and not 0. For "aab" in "aaab"
    // the attempt at index 0 fails on its third character, and the search must resume at index 1
    // to succeed.
    const Case cases[] = {
        {"a.b.c", ".", 1, 3},  {".abc", ".", 0, 0},     {"abc", "", -1, -1},  {"", "a", -1, -1},
        {"abc", "abcd", -1, -1}, {"aaab", "aab", 1, 1}, {"abcabc", "abc", 0, 3}, {"abc", "abc", 0, 0},
        {"abc", "C", -1, -1},   {"xyz", "q", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find);
        aString text(c.text);
        EXPECT_EQ(text.Find(c.find), c.forward);
        EXPECT_EQ(text.Find(c.find, true), c.backward);
        // With true, Contains respects case as Find does, so the two must agree on every row; only
        // false lets "C" be found in "abc".
        EXPECT_EQ(text.Contains(c.find, true), c.forward >= 0);
    }
    EXPECT_TRUE(aString("abc").Contains("C", false));
    EXPECT_EQ(aString(nullptr).Find("a"), -1);
    EXPECT_EQ(aString("abc").Find(aString(nullptr)), -1);
    EXPECT_FALSE(aString("abc").Contains(aString(nullptr), false));
}

TEST(StringMatch, Wildcards)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool folded;
        bool exact;
    };
    // The pattern must cover the whole text. In "192.168.*.2?" the question mark takes exactly one
    // character, so an ending of "20" matches and "200" does not. For "a*bc" against "abxbc" the
    // first "b" is followed by "x", so the star has to widen to "bx" before the rest fits.
    const Case cases[] = {
        {"10.0.0.5", "10.0.*", true, true},
        {"10.0.0.5", "10.0.0.?", true, true},
        {"10.0.0.55", "10.0.0.?", false, false},
        {"10.0.0.5", "10.0.0.5", true, true},
        {"10.0.0.5", "10.0.0.", false, false},
        {"10.0.0", "10.0.0.5", false, false},
        {"anything", "*", true, true},
        {"", "*", true, true},
        {"", "**", true, true},
        {"", "", true, true},
        {"abc", "", false, false},
        {"", "?", false, false},
        {"ABC", "a*", true, false},
        {"abc", "*c", true, true},
        {"abc", "*b", false, false},
        {"abcbcd", "*bcd", true, true}, // the first "bc" is a false start
        {"aaab", "*aab", true, true},
        {"abxbc", "a*bc", true, true},
        {"abc", "a*b*c", true, true},
        {"ac", "a*b*c", false, false},
        {"abc", "a**c", true, true},
        {"abc", "a*?", true, true},
        {"a", "a*?", false, false},
        {"192.168.1.20", "192.168.*.2?", true, true},
        {"192.168.1.200", "192.168.*.2?", false, false},
        {"abc", "abc*", true, true},
        {"a*c", "a\\*c", false, false}, // no escape character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' ~ '" + c.pattern + "'");
        // The second argument asks for exact case, so the folded column goes with false.
        EXPECT_EQ(aString(c.text).Match(c.pattern, false), c.folded);
        EXPECT_EQ(aString(c.text).Match(c.pattern, true), c.exact);
    }
    EXPECT_TRUE(aString(nullptr).Match("*", true));
    EXPECT_TRUE(aString(nullptr).Match(aString(nullptr), true));
}

TEST(StringSlices, MidLeftRight)
{
    const aString abc("abc");
    struct Case {
        aString result;
        const char* expected;
    };
    // For Left and Mid a count of 0 means everything up to the end, but Right(0) is empty. Left
    // cuts an excessive count down to the text, while Right(5) of three characters gives "". A
    // start of UINT_MAX plus 2 wraps round to 1, so a range check on that sum would wrongly accept
    // it.
    const Case cases[] = {
        {abc.Left(0), "abc"},  {abc.Left(2), "ab"},   {abc.Left(9), "abc"}, {abc.Right(2), "bc"},
        {abc.Right(3), "abc"}, {abc.Right(5), ""},    {abc.Right(0), ""},   {abc.Mid(1, 0), "bc"},
        {abc.Mid(1, 1), "b"},  {abc.Mid(2, 5), "c"},  {abc.Mid(3, 0), ""},  {abc.Mid(4, 0), ""},
        {abc.Mid(UINT_MAX, 2), ""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // The slices were all made when the table was built, so the index is what identifies a
        // failing row.
        SCOPED_TRACE(i);
        EXPECT_EQ(Text(cases[i].result), cases[i].expected);
        // New results, empty ones included, carry a terminated buffer.
        ASSERT_NE(cases[i].result.GetBuffer(), nullptr);
        ExpectTerminated(cases[i].result);
    }
    EXPECT_EQ(Text(aString(nullptr).Mid(0, 3)), "");
    EXPECT_EQ(Text(abc), "abc");
}

TEST(StringBuild, InsertAndAppend)
{
    // A position beyond the end appends: 10 is past the 3 characters of "abc".
    EXPECT_EQ(Text(aString("abc").Insert("XY", 10)), "abcXY");
    EXPECT_EQ(Text(aString("abc").Insert("XY", 0)), "XYabc");
    EXPECT_EQ(Text(aString("abc").Insert("XY", 1)), "aXYbc");
    EXPECT_EQ(Text(aString(nullptr).Insert("XY", 3)), "XY");
    EXPECT_EQ(Text(aString("abc").Insert(aString(nullptr), 1)), "abc");

    aString s("ab");
    // The second holder forces += to separate the storage before it writes.
    aString shared = s;
    s += "cd";
    EXPECT_EQ(Text(s), "abcd");
    EXPECT_EQ(Text(shared), "ab");
    // Source and target are the same string, so its 4 characters must still be readable while the
    // text grows to 8.
    s += s;
    EXPECT_EQ(Text(s), "abcdabcd");
    EXPECT_EQ(Text(aString("x") + aString("y")), "xy");
    // A literal on the left cannot call a member operator, so this line needs the free form of
    // operator+.
    EXPECT_EQ(Text("pre" + aString("fix")), "prefix");
    ExpectTerminated(s);
}

TEST(StringBuild, Replace)
{
    struct Case {
        const char* text;
        const char* find;
        const char* with;
        bool caseSensitive;
        const char* expected;
    };
    // The scan goes from left to right and continues behind each hit: "aaa" turns its first "aa"
    // into "b" and keeps the last "a". Inserted text is not searched again, or "ab" to "abab"
    // would never end. An empty search text changes nothing.
    const Case cases[] = {
        {"a.b.c", ".", "::", true, "a::b::c"},
        {"aaa", "aa", "b", true, "ba"},
        {"Hello", "L", "x", false, "Hexxo"},
        {"Hello", "L", "x", true, "Hello"},
        {"Hello", "", "x", true, "Hello"},
        {"abc", "abc", "", true, ""},
        {"abab", "b", "", true, "aa"},
        {"xab", "ab", "abab", true, "xabab"},
        {"abc", "bcd", "z", true, "abc"}, // a partial match at the end stays
        {"", "a", "b", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find + " -> " + c.with);
        aString result = aString(c.text).Replace(c.find, c.with, c.caseSensitive);
        EXPECT_EQ(Text(result), c.expected);
        ExpectTerminated(result);
    }
    aString removed = aString("a-b-c").Remove("-", true);
    EXPECT_EQ(Text(removed), "abc");
    // Removing everything gives an empty string that still has a buffer.
    aString nothing = aString("xx").Remove("x", true);
    ASSERT_NE(nothing.GetBuffer(), nullptr);
    EXPECT_TRUE(nothing.IsEmpty());
}

TEST(StringBuild, Trim)
{
    const aString set(" \t\r\n");
    struct Case {
        const char* text;
        int mode;
        const char* expected;
    };
    // The mode is a pair of bits: 1 trims the left end, 2 the right, 3 both and 0 neither.
    // Characters of the set between others stay, as the blank in "a b" shows.
    const Case cases[] = {
        {" \tabc\r\n", 3, "abc"}, {" \tabc\r\n", 1, "abc\r\n"}, {" \tabc\r\n", 2, " \tabc"},
        {" \tabc\r\n", 0, " \tabc\r\n"}, {" \t\r\n", 3, ""}, {" \t\r\n", 1, ""}, {" \t\r\n", 2, ""},
        {"a b", 3, "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + " of '" + c.text + "'");
        aString result = aString(c.text).Trim(set, c.mode);
        EXPECT_EQ(Text(result), c.expected);
        ASSERT_NE(result.GetBuffer(), nullptr);
        ExpectTerminated(result);
    }
    // An empty input is passed on as it is, the form without a buffer included.
    aString none(nullptr);
    // The result must hold the very same record, not merely an equal text.
    EXPECT_EQ(none.Trim(set).GetData(), none.GetData());
    EXPECT_EQ(Text(aString("abc").Trim(aString(nullptr))), "abc");
}

TEST(StringBuild, CaseChangeTouchesOnlyAsciiLetters)
{
    // '[' comes right after 'Z' and '`' right before 'a', so a range that is one too wide shows up
    // here. The bytes 0xC9 and 0xE9 differ by 0x20 just as ASCII letter pairs do, and would change
    // if that bit were flipped without a range check.
    aString mixed("aZ09[`]\xC9\xE9");
    EXPECT_EQ(Text(mixed.ToLower()), "az09[`]\xC9\xE9");
    EXPECT_EQ(Text(mixed.ToUpper()), "AZ09[`]\xC9\xE9");
    EXPECT_EQ(Text(mixed), "aZ09[`]\xC9\xE9");
}

TEST(StringNumbers, ToInt)
{
    struct Case {
        const char* text;
        int value;
    };
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // digit, so "0x1A" gives 0. Values outside the range of int end at its nearest limit instead
    // of wrapping.
    const Case cases[] = {
        {"607", 607},          {" -12x", -12},         {"abc", 0},           {"", 0},
        {nullptr, 0},          {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"+42", 42},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"0x1A", 0},       {"\t 7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(aString(c.text).ToInt(), c.value);
    }
}

// Text after the number is ignored, as in "1.5e2x", and no number at all gives 0. The length
// expected for 1e300 is 301 digits, the point and 6 decimals, 308 in all.
TEST(StringNumbers, ToDoubleAndNumberConstructors)
{
    EXPECT_DOUBLE_EQ(aString("1.5e2x").ToDouble(), 150.0);
    EXPECT_DOUBLE_EQ(aString(" -0.25").ToDouble(), -0.25);
    EXPECT_DOUBLE_EQ(aString("x").ToDouble(), 0.0);
    EXPECT_DOUBLE_EQ(aString(nullptr).ToDouble(), 0.0);
    EXPECT_EQ(Text(aString(-42)), "-42");
    EXPECT_EQ(Text(aString(INT_MIN)), "-2147483648");
    EXPECT_EQ(Text(aString(2.5)), "2.500000");
    // "%f" of a huge value is longer than any small fixed buffer.
    EXPECT_EQ(aString(1e300).GetLength(), 308u);
}

TEST(StringFormat, PrintfAndFormat)
{
    aString s("old");
    // Printf must leave the shared record before it writes, or this holder would lose "old".
    aString shared = s;
    s.Printf("%d-%s", 5, "x");
    EXPECT_EQ(Text(s), "5-x");
    EXPECT_EQ(Text(shared), "old");
    EXPECT_EQ(Text(aString::Format("[%02d:%s]", 7, "ok")), "[07:ok]");

    // No length limit: the text is measured first.
    std::string big(100000, 'q');
    // The two brackets make 100002 characters, and the terminator brings the capacity to 100003.
    aString long_ = aString::Format("<%s>", big.c_str());
    EXPECT_EQ(long_.GetLength(), 100002u);
    EXPECT_EQ(Text(long_), "<" + big + ">");
    EXPECT_EQ(long_.GetData()->GetCapacity(), 100003u);

    aString empty = aString::Format("%s", "");
    ASSERT_NE(empty.GetBuffer(), nullptr);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(StringFormat, FormattingErrorKeepsTheText)
{
    // A wide character that the "C" locale cannot write makes the run-time report an error.
    const wchar_t unconvertible[] = {0x263A, 0};
    // With no buffer and size 0, snprintf only measures, and a negative result reports a failed
    // conversion. Asking the run-time itself decides whether the error can be produced here at
    // all.
    if (std::snprintf(nullptr, 0, "%ls", unconvertible) >= 0)
        GTEST_SKIP() << "this run-time drops the character without reporting an error";
    aString s("kept");
    s.Printf("%ls", unconvertible);
    EXPECT_EQ(Text(s), "kept");
    // Format has no earlier text to keep, so the same error leaves its result empty.
    aString formatted = aString::Format("%ls", unconvertible);
    EXPECT_TRUE(formatted.IsEmpty());
}
