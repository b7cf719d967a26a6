// test_stringarray.cpp - aStringArray: one reference per stored record, taken and dropped exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "astringarray.h"

namespace {

std::string Text(const aString& s)
{
    return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

std::vector<std::string> Contents(const aStringArray& array)
{
    std::vector<std::string> texts;
    // Each Get result is a temporary that gives its reference back at the end of the statement, so
    // calling this does not disturb later checks of the counts.
    for (unsigned i = 0; i < array.GetCount(); ++i)
        texts.push_back(Text(array.Get(i)));
    return texts;
}

} // namespace

TEST(StringArray, AddInsertAndGetShareRecords)
{
    aStringArray array;
    aString first("one");
    array.Add(first);
    array.Add("three");
    // Index 1 lies between the two entries, which gives one, two, three; the insertion at 0 then
    // moves them all up by one.
    array.Insert(1, "two");
    array.Insert(0, "zero");
    aString last("four");
    array.Insert(99, last); // appends, with exactly one reference
    // One reference belongs to the local string and one to the array.
    EXPECT_EQ(last.GetData()->GetRefCount(), 2);
    EXPECT_EQ(Contents(array), (std::vector<std::string>{"zero", "one", "two", "three", "four"}));
    // The array grows by exactly what it needs and keeps no spare room.
    EXPECT_EQ(array.GetCapacity(), array.GetCount());

    EXPECT_EQ(array.Get(1).GetData(), first.GetData());
    EXPECT_EQ(first.GetData()->GetRefCount(), 2);
    {
        // The fetched string is a third holder of the record until the end of this block.
        aString taken = array.Get(1);
        EXPECT_EQ(first.GetData()->GetRefCount(), 3);
    }
    EXPECT_EQ(first.GetData()->GetRefCount(), 2);
}

TEST(StringArray, SameStringTwiceHoldsTwoReferences)
{
    aString shared("twice");
    aStringArray array;
    array.Add(shared);
    array.Add(shared);
    EXPECT_EQ(array.Get(0).GetData(), array.Get(1).GetData());
    // The local string and the two entries make 3; the array does not merge equal records.
    EXPECT_EQ(shared.GetData()->GetRefCount(), 3);
    // The second entry moves down to index 0, which is why the next removal uses 0 again.
    array.Remove(0);
    EXPECT_EQ(shared.GetData()->GetRefCount(), 2);
    EXPECT_EQ(Contents(array), (std::vector<std::string>{"twice"}));
    array.Remove(0);
    EXPECT_EQ(shared.GetData()->GetRefCount(), 1);
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(Text(shared), "twice");
}

TEST(StringArray, RemoveOutOfRangeDropsNothing)
{
    aString kept("kept");
    aStringArray array;
    array.Add(kept);
    // Index 1 equals the count and is the first invalid one, the likeliest place for a check that
    // is off by one.
    array.Remove(1);
    array.Remove(50);
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(kept.GetData()->GetRefCount(), 2);
}

TEST(StringArray, ClearAndDestructionLeaveOtherHoldersIntact)
{
    aString a("alpha"), b("beta");
    {
        aStringArray array;
        array.Add(a);
        array.Add(b);
        array.Clear();
        EXPECT_EQ(array.GetCount(), 0u);
        EXPECT_EQ(a.GetData()->GetRefCount(), 1);
        // The array must be usable again after Clear. Adding a twice makes 3 references with the
        // local one, and the end of the block must drop both.
        array.Add(a);
        array.Add(b);
        array.Add(a);
        EXPECT_EQ(a.GetData()->GetRefCount(), 3);
    }
    EXPECT_EQ(a.GetData()->GetRefCount(), 1);
    EXPECT_EQ(b.GetData()->GetRefCount(), 1);
    EXPECT_EQ(Text(a), "alpha");
    EXPECT_EQ(Text(b), "beta");

    // Destroyed through a pointer to the vector base, the references still go.
    aVector<aStringData*>* base = new aStringArray;
    static_cast<aStringArray*>(base)->Add(a);
    EXPECT_EQ(a.GetData()->GetRefCount(), 2);
    // Deleting through the base pointer reaches the derived destructor only if the base destructor
    // is virtual; otherwise the behaviour is undefined.
    delete base;
    EXPECT_EQ(a.GetData()->GetRefCount(), 1);
}

TEST(StringArray, ShrinkingTheCapacityDropsTheReferences)
{
    aString a("a"), b("b"), c("c");
    aStringArray array;
    array.Add(a);
    array.Add(b);
    array.Add(c);
    // A capacity below the count cuts the entries at the end, so b and c must fall back to the one
    // reference of their local strings.
    array.SetCapacity(1);
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(Contents(array), (std::vector<std::string>{"a"}));
    EXPECT_EQ(b.GetData()->GetRefCount(), 1);
    EXPECT_EQ(c.GetData()->GetRefCount(), 1);
    array.SetCapacity(0);
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(a.GetData()->GetRefCount(), 1);
}

TEST(StringArray, ChangingAFetchedStringLeavesTheEntry)
{
    aStringArray array;
    array.Add("entry");
    // The fetched string shares the entry's record, so assigning, cutting and appending must each
    // separate it first.
    aString fetched = array.Get(0);
    fetched = "changed";
    EXPECT_EQ(Text(array.Get(0)), "entry");
    aString cut = array.Get(0);
    cut.SetLength(2);
    EXPECT_EQ(Text(cut), "en");
    EXPECT_EQ(Text(array.Get(0)), "entry");
    aString appended = array.Get(0);
    appended += "!";
    EXPECT_EQ(Text(array.Get(0)), "entry");
}

TEST(StringArray, SwapTradesTheRecordsWithoutTakingOrDroppingReferences)
{
    aString kept("kept");
    aStringArray full;
    full.Add(kept);
    full.Add(aString("second"));
    aStringArray empty;
    // This is 2, for the local string and its entry; the temporary "second" is held by the array
    // alone.
    const int references = kept.GetData()->GetRefCount();

    // From here on the names are reversed: the array called empty holds both records.
    full.Swap(empty);
    EXPECT_EQ(Contents(full), std::vector<std::string>());
    EXPECT_EQ(Contents(empty), (std::vector<std::string>{"kept", "second"}));
    EXPECT_EQ(kept.GetData()->GetRefCount(), references) << "a swap takes or drops a reference";

    // Clearing the array that received the records must release the reference; had the record
    // stayed in the other array, the count would not fall.
    empty.Clear();
    EXPECT_EQ(kept.GetData()->GetRefCount(), references - 1) << "the record did not move with the swap";
}
