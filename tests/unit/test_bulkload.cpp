// Filling the exact-fit lists in bulk: a long text file must load in one reallocation of its line
// list, not one per line (which made a configuration of some hundred thousand lines load for minutes).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "astringarray.h"
#include "atextfile.h"
#include "coretestsupport.h"

namespace {

TEST(BulkAppend, AppendKeepsOrderAndAnExactFit)
{
    int values[5] = {1, 2, 3, 4, 5};
    aVector<int*> vector;
    vector.Append(nullptr, 0);
    EXPECT_EQ(vector.GetBuffer(), nullptr) << "appending nothing allocates nothing";

    vector.Add(&values[0]);
    vector.Append(&vector.Get(0), 1); // elements that live in the vector's own buffer
    int* more[] = {&values[2], &values[3], &values[4]};
    vector.Append(more, 3);
    ASSERT_EQ(vector.GetCount(), 5u);
    EXPECT_EQ(vector.GetCapacity(), 5u);
    int* expected[] = {&values[0], &values[0], &values[2], &values[3], &values[4]};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(vector.Get(i), expected[i]) << "slot " << i;
}

TEST(BulkAppend, AppendedStringRecordsAreSharedAndOutliveTheCaller)
{
    aStringArray list;
    list.Add(aString("first"));
    {
        aString second("second");
        aString third("third");
        aStringData* records[] = {second.GetData(), third.GetData()};
        list.AppendRecords(records, 2);
        EXPECT_EQ(second.GetData()->GetRefCount(), 2);
    }
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_STREQ(list.Get(1).GetBuffer(), "second");
    EXPECT_STREQ(list.Get(2).GetBuffer(), "third");
    list.Remove(1);
    EXPECT_STREQ(list.Get(1).GetBuffer(), "third");
}

TEST(BulkAppend, LongTextFileLoadsInLinearTime)
{
    coretest::ScratchDirectory directory;
    const unsigned lineCount = 100000;
    std::string text;
    for (unsigned i = 0; i < lineCount; ++i)
        text += "    Key" + std::to_string(i) + " value;\n";
    text += "no line feed";
    coretest::WriteWholeFile("long.cfg", text);

    auto started = std::chrono::steady_clock::now();
    aTextFile file(aString("long.cfg"));
    auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(file.GetLineCount(), lineCount);
    EXPECT_STREQ(file.GetLine(1).GetBuffer(), "    Key0 value;");
    EXPECT_STREQ(file.GetLastLine().GetBuffer(), "    Key99999 value;");
    // One reallocation per line copies some 40 GB here; linear loading takes well under a second.
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
