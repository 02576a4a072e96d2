#include "platform/framework/CPtrList.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CPtrList, AddHeadThenRemoveHeadIsNewestFirst)
{
    CPtrList list(10);
    EXPECT_EQ(list.GetBlockSize(), 10);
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
