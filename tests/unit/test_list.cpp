// test_list.cpp - aList: head and tail upkeep, insertion and removal by item, ownership of links only.
#include <gtest/gtest.h>

#include <vector>

#include "alist.h"

namespace {

struct Item {
    int value;
};

// A list over a fixed set of items; Walk checks the links against the count and the tail.
class ListOfItems : public ::testing::Test {
protected:
    Item a{1}, b{2}, c{3}, d{4};
    aList<Item> list;

    std::vector<int> Walk() const
    {
        std::vector<int> values;
        const aListNode<Item>* last = nullptr;
        for (const aListNode<Item>* link = list.GetHead(); link; link = link->GetNext()) {
            values.push_back(link->GetItem()->value);
            last = link;
        }
        EXPECT_EQ(values.size(), list.GetCount());
        EXPECT_EQ(last, list.GetTail());
        return values;
    }

    void ExpectEmpty() const
    {
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(list.GetHead(), nullptr);
        EXPECT_EQ(list.GetTail(), nullptr);
    }
};

} // namespace

TEST_F(ListOfItems, FirstLinkIsHeadAndTail)
{
    list.AddTail(&a);
    EXPECT_EQ(list.GetHead(), list.GetTail());
    list.Clear();
    ExpectEmpty();
    list.AddHead(&b);
    EXPECT_EQ(list.GetHead(), list.GetTail());
    EXPECT_EQ(list.GetHead()->GetItem(), &b);
}

TEST_F(ListOfItems, AddKeepsOrder)
{
    list.AddTail(&b);
    list.AddHead(&a);
    list.AddTail(&c);
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3}));

    aList<Item> other;
    other.AddTail(&d);
    other.AddTail(&a);
    list.AddTail(other);
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 1}));
    EXPECT_EQ(other.GetCount(), 2u);
}

TEST_F(ListOfItems, AddHeadOfAListReversesIt)
{
    list.AddTail(&d);
    aList<Item> other;
    other.AddTail(&a);
    other.AddTail(&b);
    other.AddTail(&c);
    list.AddHead(other);
    EXPECT_EQ(Walk(), (std::vector<int>{3, 2, 1, 4}));
}

TEST_F(ListOfItems, RemoveEndsOfAOneLinkList)
{
    list.AddTail(&a);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    ExpectEmpty();
    list.AddTail(&a);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    ExpectEmpty();
    list.AddTail(&a);
    EXPECT_EQ(list.Remove(&a), nullptr);
    ExpectEmpty();
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    ExpectEmpty();
}

TEST_F(ListOfItems, RemoveEndsReturnTheNewEnds)
{
    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(&c);
    aListNode<Item>* tail = list.RemoveTail();
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->GetItem(), &b);
    EXPECT_EQ(tail->GetNext(), nullptr);
    aListNode<Item>* head = list.RemoveHead();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->GetItem(), &b);
    EXPECT_EQ(Walk(), (std::vector<int>{2}));
}

TEST_F(ListOfItems, InsertAroundEnds)
{
    list.AddTail(&b);
    list.AddTail(&c);
    EXPECT_TRUE(list.InsertAfter(&d, &c));
    EXPECT_EQ(list.GetTail()->GetItem(), &d);
    EXPECT_TRUE(list.InsertBefore(&a, &b));
    EXPECT_EQ(list.GetHead()->GetItem(), &a);
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4}));

    EXPECT_TRUE(list.InsertAfter(&a, list.GetHead()->GetNext())); // after the link holding b
    EXPECT_TRUE(list.InsertBefore(&d, list.GetTail()));
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 1, 3, 4, 4}));
}

TEST_F(ListOfItems, InsertNextToAMissingItemChangesNothing)
{
    list.AddTail(&a);
    EXPECT_FALSE(list.InsertBefore(&b, &c));
    EXPECT_FALSE(list.InsertAfter(&b, &c));
    EXPECT_FALSE(list.InsertAfter(&b, static_cast<Item*>(nullptr)));
    EXPECT_EQ(Walk(), (std::vector<int>{1}));

    aList<Item> empty;
    EXPECT_FALSE(empty.InsertBefore(&a, &b));
    EXPECT_FALSE(empty.InsertAfter(&a, &b));
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST_F(ListOfItems, RemoveTakesTheFirstLinkHoldingTheItem)
{
    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(&c);
    list.AddTail(&b);
    list.AddTail(&d);
    aListNode<Item>* before = list.Remove(&b);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->GetItem(), &a);
    EXPECT_EQ(Walk(), (std::vector<int>{1, 3, 2, 4}));

    EXPECT_EQ(list.Remove(&d)->GetItem(), &b); // the tail: the new tail comes back
    EXPECT_EQ(Walk(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(list.Remove(list.GetHead())->GetItem(), &c);
    EXPECT_EQ(Walk(), (std::vector<int>{3, 2}));

    Item missing{9};
    EXPECT_EQ(list.Remove(&missing), nullptr);
    EXPECT_EQ(list.Remove(static_cast<aListNode<Item>*>(nullptr)), nullptr);
    EXPECT_EQ(Walk(), (std::vector<int>{3, 2}));
}

TEST_F(ListOfItems, ClearLeavesTheItems)
{
    Item* owned = new Item{42};
    list.AddTail(owned);
    list.AddTail(&a);
    list.Clear();
    ExpectEmpty();
    EXPECT_EQ(owned->value, 42);
    delete owned;
    list.AddTail(&b);
    EXPECT_EQ(Walk(), (std::vector<int>{2}));
}
