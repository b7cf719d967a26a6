// Fuzz target: the string operations Match, Replace, Trim and Mid, each against a plain reference
// written here from their definitions (ASCII letters fold for the case-insensitive modes).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "astring.h"
#include "fuzzsupport.h"

using fuzzsupport::Require;

namespace {

// Only the 26 ASCII capitals fold, in any locale; bytes from 128 up compare as they are.
unsigned char Fold(unsigned char c, bool caseSensitive)
{
    return (!caseSensitive && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool SameAt(const std::string& text, size_t at, const std::string& find, bool caseSensitive)
{
    // Checked before any indexing, so the loop never reads past the text. An empty find fits at
    // every position.
    if (at + find.size() > text.size())
        return false;
    for (size_t i = 0; i < find.size(); ++i) {
        if (Fold(text[at + i], caseSensitive) != Fold(find[i], caseSensitive))
            return false;
    }
    return true;
}

// Whole-text wildcard match by dynamic programming: "*" any run, "?" one character.
bool ReferenceMatch(const std::string& text, const std::string& pattern, bool caseSensitive)
{
    // fits[p][t] tells whether the first p pattern units match the first t characters. Row 0 holds
    // only for the empty text.
    std::vector<std::vector<char>> fits(pattern.size() + 1, std::vector<char>(text.size() + 1, 0));
    fits[0][0] = 1;
    for (size_t p = 1; p <= pattern.size(); ++p) {
        unsigned char unit = pattern[p - 1];
        for (size_t t = 0; t <= text.size(); ++t) {
            // A star takes nothing (the row above) or one more character (the cell to the left).
            // With "a*" on "abc", fits[1][1] gives fits[2][1], which carries on to fits[2][3]. Any
            // other unit leaves column 0 false.
            if (unit == '*')
                fits[p][t] = fits[p - 1][t] || (t > 0 && fits[p][t - 1]);
            else if (t > 0)
                fits[p][t] = fits[p - 1][t - 1] && (unit == '?' || Fold(unit, caseSensitive) == Fold(text[t - 1], caseSensitive));
        }
    }
    return fits[pattern.size()][text.size()];
}

std::string ReferenceReplace(const std::string& text, const std::string& find, const std::string& with, bool caseSensitive)
{
    // Without this return an empty find would match everywhere and advance by 0, so the loop would
    // never end.
    if (find.empty())
        return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (SameAt(text, i, find, caseSensitive)) {
            out += with;
            // Goes on behind the match, so matches don't overlap and inserted text isn't searched
            // again: "aaa" with "aa" replaced by "a" gives "aa".
            i += find.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string ReferenceTrim(const std::string& text, const std::string& set, int mode)
{
    size_t start = 0;
    size_t end = text.size();
    // Bit 1 trims the start, bit 2 the end; 0 trims nothing and 3 both. If the set covers the
    // whole text, start reaches end and the result is empty.
    if (mode & 1)
        while (start < end && set.find(text[start]) != std::string::npos)
            ++start;
    if (mode & 2)
        while (end > start && set.find(text[end - 1]) != std::string::npos)
            --end;
    return text.substr(start, end - start);
}

std::string ReferenceMid(const std::string& text, unsigned start, unsigned count)
{
    if (start >= text.size())
        return std::string();
    size_t rest = text.size() - start;
    // A count of 0 means the whole rest, and a larger one is cut: "abcdef" from 4 with count 5
    // gives "ef".
    return text.substr(start, (count == 0 || count > rest) ? rest : count);
}

aString Make(const std::string& text)
{
    // The explicit length keeps a zero byte from ending the text.
    return aString(text.data(), static_cast<unsigned>(text.size()));
}

std::string Bytes(const aString& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.GetBuffer(), text.GetLength());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EnterScratchDirectory();
    FuzzedDataProvider input(data, size);
    // The order of these reads decides how a stored input decodes, so changing it gives saved
    // inputs another meaning. The text comes last because it takes all that remains.
    const bool caseSensitive = input.ConsumeBool();
    const int trimMode = input.ConsumeIntegralInRange<int>(0, 3);
    const unsigned midStart = input.ConsumeIntegralInRange<unsigned>(0, 300);
    const unsigned midCount = input.ConsumeIntegralInRange<unsigned>(0, 300);
    const std::string pattern = input.ConsumeRandomLengthString(64);
    const std::string with = input.ConsumeRandomLengthString(64);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const aString subject = Make(text);
    // The same bytes serve as wildcard pattern, search text and trim set.
    const aString other = Make(pattern);

    Require(subject.Match(other, caseSensitive) == ReferenceMatch(text, pattern, caseSensitive), "Match");
    Require(Bytes(subject.Replace(other, Make(with), caseSensitive)) == ReferenceReplace(text, pattern, with, caseSensitive),
            "Replace");
    Require(Bytes(subject.Trim(other, trimMode)) == ReferenceTrim(text, pattern, trimMode), "Trim");
    Require(Bytes(subject.Mid(midStart, midCount)) == ReferenceMid(text, midStart, midCount), "Mid");
    // Unlike Mid, Right must give nothing for a count beyond the text: for "abc", Right(4) is
    // empty but Mid(0, 4) is "abc".
    Require(Bytes(subject.Right(midCount)) == (midCount > text.size() ? std::string() : text.substr(text.size() - midCount)),
            "Right");
    // Stays last, so that it covers every call above.
    Require(Bytes(subject) == text, "an operation changed its subject");
    return 0;
}
