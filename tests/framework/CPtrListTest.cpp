/*
 * Checks the list's order, counts and positions while its nodes are allocated in blocks and used
 * again. Entries are pointers to ints that the test owns, so content is compared by value or by
 * address. A POSITION is both the handle RemoveAt takes and the cursor GetNext moves on until it
 * is null.
 */
#include "platform/framework/CPtrList.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CPtrList, AddHeadThenRemoveHeadIsNewestFirst)
{
    CPtrList list(10);
    EXPECT_EQ(list.GetBlockSize(), 10);
    // Sized once and never grown, so the addresses handed to the list stay valid.
    std::vector<int> values(25);
    for (int i = 0; i < 25; ++i) {
        values[i] = i;
        list.AddHead(&values[i]);  // more than two blocks of nodes
    }
    EXPECT_EQ(list.GetCount(), 25);

    std::vector<int> walked;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        walked.push_back(*static_cast<int*>(list.GetNext(pos)));
    ASSERT_EQ(walked.size(), 25u);
    EXPECT_EQ(walked.front(), 24);
    EXPECT_EQ(walked.back(), 0);

    for (int expected = 24; expected >= 0; --expected)
        EXPECT_EQ(*static_cast<int*>(list.RemoveHead()), expected);
    EXPECT_TRUE(list.IsEmpty());

    // An emptied list takes new entries again.
    list.AddHead(&values[3]);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetHead(), &values[3]);
}

TEST(CPtrList, RemoveAtTakesOutAnyEntryAndKeepsTheRestInOrder)
{
    CPtrList list(2);
    int values[5] = {0, 1, 2, 3, 4};
    POSITION at[5];
    for (int i = 0; i < 5; ++i)
        at[i] = list.AddHead(&values[i]);  // 4 3 2 1 0, head first

    // The saved positions must survive the removal of their neighbours: 4 3 2 1 0 becomes 4 3 1 0,
    // then 3 1 0, then 3 1.
    list.RemoveAt(at[2]);  // inside
    list.RemoveAt(at[4]);  // the head
    list.RemoveAt(at[0]);  // the tail
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetHead(), &values[3]);
    EXPECT_EQ(list.GetTail(), &values[1]);
    std::vector<int> walked;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        walked.push_back(*static_cast<int*>(list.GetNext(pos)));
    EXPECT_EQ(walked, (std::vector<int>{3, 1}));
    EXPECT_EQ(list.GetTailPosition(), at[1]);

    list.RemoveAt(at[1]);
    list.RemoveAt(at[3]);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    list.AddHead(&values[0]);  // the freed nodes serve again
    EXPECT_EQ(list.GetTail(), &values[0]);
}
