// test_token.cpp - aToken: counting and extraction of tokens, which differ on a leading separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atoken.h"

namespace {

// Copies by length, so a zero byte would not cut the text short. A null buffer reads as empty.
std::string Text(const aToken& t)
{
    const aString& s = t.GetText();
    return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

} // namespace

TEST(Token, CountAndSingleTokens)
{
    struct Case {
        const char* text;
        char separator;
        int count;
        std::vector<std::string> tokens; // tokens 1, 2, ... up to one past the count
    };
    // A run of separators between two words counts as one, a separator at the end adds an empty
    // last token, and an empty text still has one token. One leading separator is not counted, yet
    // GetToken gives an empty token 1 for it: " a b" counts 2 and yields "" and "a", while token 3
    // is already past the count.
    const Case cases[] = {
        {"PRIVMSG #chan :hello there", ' ', 4, {"PRIVMSG", "#chan", ":hello", "there", ""}},
        {"one  two", ' ', 2, {"one", "two", ""}},
        {"word ", ' ', 2, {"word", "", ""}},
        {"", ' ', 1, {"", ""}},
        {" a b", ' ', 2, {"", "a", ""}},
        {" word", ' ', 1, {"", ""}},
        {"  a", ' ', 2, {"", "a", ""}},
        {"a   ", ' ', 2, {"a", "", ""}},
        {"a b c", ' ', 3, {"a", "b", "c", ""}},
        {":nick!user@host PRIVMSG", '!', 2, {":nick", "user@host PRIVMSG", ""}},
        {"line1\nline2\n", '\n', 3, {"line1", "line2", "", ""}},
        {"a,b", ' ', 1, {"a,b", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' at '" + c.separator + "'");
        aToken token{aString(c.text)};
        EXPECT_EQ(token.GetTokenCount(c.separator), c.count);
        // Token numbers start at 1. Each list is one longer than its count, so the loop also asks
        // for the first token past the end, which must be empty.
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(Text(token.GetToken(static_cast<int>(i) + 1, c.separator)), c.tokens[i]);
        }
        EXPECT_EQ(Text(token.GetToken(0, c.separator)), "");
    }
}

TEST(Token, RangesKeepTheSeparatorsBetweenTheirTokens)
{
    struct Case {
        const char* text;
        int first;
        int count;
        const char* expected;
    };
    // A range is cut from the text as one piece, so the double blank in ":hello  there" survives.
    // The second number is a count and not a last index: 2 and 2 give "#chan :hello". A negative
    // first token counts from the end, so -1 is "c" and -2 with a count of 2 is "b c". Zero and
    // numbers beyond either end give an empty text.
    const Case cases[] = {
        {"PRIVMSG #chan :hello there", 3, 4, ":hello there"},
        {"PRIVMSG #chan :hello there", 2, 2, "#chan :hello"},
        {"PRIVMSG #chan :hello  there", 3, 4, ":hello  there"}, // runs stay as they are
        {"a b c", 1, 3, "a b c"},
        {"a b c", 2, 9, "b c"}, // fewer tokens than asked for: up to the end
        {"a b c", -1, 1, "c"},
        {"a b c", -2, 2, "b c"},
        {"a b c", 4, 1, ""},
        {"a b c", 0, 2, ""},
        {"a b c", -4, 1, ""},
        {"a b ", 2, 2, "b "},
        {"", 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' " + std::to_string(c.first) + "+" + std::to_string(c.count));
        EXPECT_EQ(Text(aToken(aString(c.text)).GetTokens(c.first, c.count, ' ')), c.expected);
    }
}

TEST(Token, NumbersAndTheClassCode)
{
    EXPECT_EQ(aToken(aString("4005")).ToInt(), 4005);
    // Reading stops at the first character that does not belong to a number; with no digits at the
    // front the result is 0.
    EXPECT_EQ(aToken(aString("12ab")).ToInt(), 12);
    EXPECT_EQ(aToken(aString("ab")).ToInt(), 0);
    EXPECT_EQ(aToken().ToInt(), 0);
    // The exponent is read and the "z" is not: -3.5 times 10 is -35.
    EXPECT_DOUBLE_EQ(aToken(aString("-3.5e1z")).ToDouble(), -35.0);
    EXPECT_DOUBLE_EQ(aToken(aString("z")).ToDouble(), 0.0);
    // The separator defaults to a blank.
    EXPECT_EQ(aToken(aString("x 42")).GetToken(2).ToInt(), 42);

    aToken token;
    EXPECT_EQ(token.GetClassType(), 0x1001);
    // The same code, 0x1001 or 4097, must also be seen through the base class.
    const aBaseClass& base = token;
    EXPECT_EQ(base.GetClassType(), 4097);
    EXPECT_EQ(token.GetLength(), 0u);
}

TEST(Token, CopiesShareTheTextAndOutliveTheOriginal)
{
    aToken* original = new aToken(aString("alpha beta"));
    aToken copy(*original);
    // Equal addresses show that the copy uses the same text object. That text must therefore live
    // on after the original token is deleted below.
    EXPECT_EQ(&copy.GetText(), &original->GetText());
    aToken assigned;
    assigned = *original;
    delete original;
    EXPECT_EQ(Text(copy), "alpha beta");
    EXPECT_EQ(Text(assigned.GetToken(2)), "beta");
    // Assigning a token to itself must not let go of the text that it is about to take.
    assigned = assigned;
    EXPECT_EQ(Text(assigned), "alpha beta");

    // A token made from a string does not follow later changes of that string.
    aString source("one two");
    aToken fromSource(source);
    source = "changed";
    EXPECT_EQ(Text(fromSource), "one two");

    // Results are independent tokens that can be split again.
    aToken line(aString(":nick!user@host JOIN #chan"));
    aToken prefix = line.GetToken(1);
    EXPECT_EQ(Text(prefix.GetToken(1, '!')), ":nick");
    // The cut token has a text object of its own, unlike a copy.
    EXPECT_NE(&prefix.GetText(), &line.GetText());
}

// The walk that stops at the token's end cuts exactly what the full count and cut do, on every
// short text of separators and letters.
TEST(Token, FindTokenCutsWhatFindTokensCuts)
{
    // The blank is the separator in both calls below; the exclamation mark is ordinary text here.
    const char alphabet[] = {' ', 'a', '!'};
    // Lengths 0 to 7 give 1 + 3 + 9 and so on up to 2187, together 3280 texts, each asked for five
    // tokens.
    for (unsigned length = 0; length <= 7; ++length) {
        unsigned combinations = 1;
        for (unsigned i = 0; i < length; ++i)
            combinations *= 3;
        for (unsigned code = 0; code < combinations; ++code) {
            std::string text;
            // Reads the code as a number in base 3, lowest digit first. Code 5 at length 2 has the
            // digits 2 and 1 and gives "!a".
            for (unsigned i = 0, rest = code; i < length; ++i, rest /= 3)
                text += alphabet[rest % 3];
            for (int index = 1; index <= 5; ++index) {
                // The two pairs begin with different values, so the comparison also fails if a
                // function leaves its outputs unset, even for a token that is not found.
                unsigned start = 99, size = 99, expectedStart = 77, expectedSize = 77;
                const bool found = aToken::FindToken(text.data(), length, index, ' ', start, size);
                const bool expected = aToken::FindTokens(text.data(), length, index, 1, ' ', expectedStart, expectedSize);
                ASSERT_EQ(found, expected) << "'" << text << "' token " << index;
                ASSERT_EQ(start, expectedStart) << "'" << text << "' token " << index;
                ASSERT_EQ(size, expectedSize) << "'" << text << "' token " << index;
            }
        }
    }
}
