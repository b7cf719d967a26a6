// test_vector.cpp - aVector: exact-fit buffer, insertion and removal positions, ownership of elements.
#include <gtest/gtest.h>

#include <vector>

#include "avector.h"

namespace {

// A vector whose elements point into a fixed pool, so contents are easy to compare.
class VectorOfInts : public ::testing::Test {
protected:
    int pool[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    aVector<int*> vector;

    // Element i points to pool[i], whose value is i, so after Fill the contents read 0, 1, 2 and
    // so on. The count must not exceed 8, the size of the pool.
    void Fill(int count)
    {
        for (int i = 0; i < count; ++i)
            vector.Add(&pool[i]);
    }

    std::vector<int> Contents() const
    {
        // Copies the pointed-to values in index order, so one comparison checks count, order and
        // values together. Every element must be a non-null pointer.
        std::vector<int> values;
        for (unsigned i = 0; i < vector.GetCount(); ++i)
            values.push_back(*vector.Get(i));
        return values;
    }

    void ExpectExactFit() const
    {
        EXPECT_EQ(vector.GetCapacity(), vector.GetCount());
        // Comparing two booleans checks both directions: an empty vector must have no buffer, and
        // a non-empty one must have one.
        EXPECT_EQ(vector.GetBuffer() == nullptr, vector.GetCount() == 0);
    }
};

// Counts how often the virtual Clear runs, as a string array relies on it.
class ClearCountingVector : public aVector<int*> {
public:
    int clears = 0;
    void Clear() override
    {
        // The base version still does the emptying; the counter only shows whether base-class code
        // reached this override.
        ++clears;
        aVector<int*>::Clear();
    }
};

// Counts destructions, to show that the vector never destroys what it points to.
struct Tracked {
    static int destroyed;
    ~Tracked() { ++destroyed; }
};
int Tracked::destroyed = 0;

} // namespace

TEST_F(VectorOfInts, StartsEmptyWithoutBuffer)
{
    EXPECT_EQ(vector.GetCount(), 0u);
    ExpectExactFit();
}

TEST_F(VectorOfInts, AddGrowsByExactlyOneSlot)
{
    for (int i = 0; i < 5; ++i) {
        vector.Add(&pool[i]);
        ExpectExactFit();
    }
    EXPECT_EQ(Contents(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(VectorOfInts, InsertPositions)
{
    Fill(3);
    vector.Insert(0, &pool[5]);
    EXPECT_EQ(Contents(), (std::vector<int>{5, 0, 1, 2}));
    // The new element goes in front of the one now at index 2, so 1 and 2 move up one place.
    vector.Insert(2, &pool[6]);
    EXPECT_EQ(Contents(), (std::vector<int>{5, 0, 6, 1, 2}));
    vector.Insert(vector.GetCount(), &pool[7]);
    EXPECT_EQ(Contents(), (std::vector<int>{5, 0, 6, 1, 2, 7}));
    // An index beyond the count of 6 appends and leaves no gap.
    vector.Insert(100, &pool[4]);
    EXPECT_EQ(Contents(), (std::vector<int>{5, 0, 6, 1, 2, 7, 4}));
    ExpectExactFit();

    aVector<int*> empty;
    empty.Insert(0, &pool[3]);
    ASSERT_EQ(empty.GetCount(), 1u);
    EXPECT_EQ(empty.Get(0), &pool[3]);
}

TEST_F(VectorOfInts, RemovePositions)
{
    Fill(5);
    // Valid indices are 0 to 4, so the count itself is the first one out of range, and removing
    // there must change nothing.
    vector.Remove(vector.GetCount());
    vector.Remove(1000);
    EXPECT_EQ(Contents(), (std::vector<int>{0, 1, 2, 3, 4}));
    vector.Remove(0);
    EXPECT_EQ(Contents(), (std::vector<int>{1, 2, 3, 4}));
    ExpectExactFit();
    vector.Remove(3);
    EXPECT_EQ(Contents(), (std::vector<int>{1, 2, 3}));
    vector.Remove(1);
    EXPECT_EQ(Contents(), (std::vector<int>{1, 3}));
    ExpectExactFit();
    vector.Remove(0);
    vector.Remove(0);
    EXPECT_EQ(vector.GetCount(), 0u);
    ExpectExactFit();
}

TEST_F(VectorOfInts, AddingAnElementThatLivesInTheBuffer)
{
    Fill(3);
    // Count and capacity are both 3 here, so the vector must grow while adding a pointer read from
    // its own buffer. The contents become 0, 1, 2, 1, and index 3 then supplies the 1 inserted in
    // front.
    vector.Add(vector.Get(1));
    vector.Insert(0, vector.Get(3));
    EXPECT_EQ(Contents(), (std::vector<int>{1, 0, 1, 2, 1}));
}

TEST_F(VectorOfInts, SetCapacityKeepsTheFirstSlots)
{
    Fill(4);
    EXPECT_TRUE(vector.SetCapacity(2));
    EXPECT_EQ(vector.GetCapacity(), 2u);
    // The count follows a smaller capacity, so no index below it reaches past the buffer.
    EXPECT_EQ(Contents(), (std::vector<int>{0, 1}));
    vector.Remove(0);
    vector.Add(&pool[5]);
    EXPECT_EQ(Contents(), (std::vector<int>{1, 5}));
    ExpectExactFit();

    EXPECT_TRUE(vector.SetCapacity(4)); // growing only makes room
    EXPECT_EQ(vector.GetCount(), 2u);
    EXPECT_EQ(Contents(), (std::vector<int>{1, 5}));
}

TEST(Vector, EmptyingGoesThroughTheVirtualClear)
{
    int a = 1, b = 2;
    ClearCountingVector vector;
    vector.Add(&a);
    vector.Add(&b);
    // One element remains after this, so Clear must not run yet; removing the last one goes
    // through it.
    vector.Remove(1);
    EXPECT_EQ(vector.clears, 0);
    vector.Remove(0);
    EXPECT_EQ(vector.clears, 1);
    EXPECT_EQ(vector.GetBuffer(), nullptr);
    EXPECT_EQ(vector.GetCapacity(), 0u);

    vector.Add(&a);
    // Capacity zero is the second way to empty the vector, and it must use the override too.
    EXPECT_TRUE(vector.SetCapacity(0));
    EXPECT_EQ(vector.clears, 2);
    EXPECT_EQ(vector.GetCount(), 0u);
    EXPECT_EQ(vector.GetBuffer(), nullptr);
}

TEST(Vector, NeverDestroysItsElements)
{
    Tracked::destroyed = 0;
    Tracked first, second;
    {
        aVector<Tracked*> vector;
        vector.Add(&first);
        vector.Add(&second);
        vector.Remove(0);
        vector.Clear();
        // Leaves one element in place at the end of the scope, so the vector's destructor is
        // covered as well as Remove and Clear.
        vector.Add(&first);
    }
    EXPECT_EQ(Tracked::destroyed, 0);
}
