#include "runtime/message_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using runtime::MessageList;

TEST(MessageListTest, KeepsAtMost15001EntriesDroppingTheOldest) {
  MessageList list;
  for (int i = 0; i < 15001; ++i) EXPECT_FALSE(list.Add(std::to_string(i), 0));
  EXPECT_TRUE(list.Add("15001", 0));
  EXPECT_EQ(list.size(), 15001u);
  EXPECT_EQ(list.entries().front().text, "1");
  EXPECT_EQ(list.newest().text, "15001");
}

TEST(MessageListTest, CutsLongEntriesWithoutTrailingBlanks) {
  EXPECT_EQ(MessageList::CutToEntryLength(std::string(449, 'a') + "   end"),
            std::string(449, 'a') + "...");
  EXPECT_EQ(MessageList::CutToEntryLength("short"), "short");
}

TEST(MessageListTest, FollowsNewEntriesUnlessScrolledBack) {
  MessageList list;
  list.set_visible_rows(5);
  for (int i = 0; i < 30; ++i) list.Add(std::to_string(i), 0);
  EXPECT_EQ(list.selected(), 29u);
  EXPECT_EQ(list.top_index(), 25u);

  list.set_top_index(2);  // the operator scrolls back
  list.Add("30", 0);
  EXPECT_EQ(list.selected(), 29u);
  EXPECT_EQ(list.top_index(), 2u);
}

TEST(MessageListTest, ATallViewFollowsWhileItShowsTheEnd) {
  // 40 rows on the view: the newest entry is more than 20 rows below the top but still on
  // the view, so the list follows; once it scrolls back a full view it stops.
  MessageList list;
  list.set_visible_rows(40);
  for (int i = 0; i < 35; ++i) list.Add(std::to_string(i), 0);
  EXPECT_EQ(list.selected(), 34u);
  EXPECT_EQ(list.top_index(), 0u);
  for (int i = 35; i < 100; ++i) list.Add(std::to_string(i), 0);
  EXPECT_EQ(list.selected(), 99u);
  EXPECT_EQ(list.top_index(), 60u);

  list.set_top_index(10);  // the operator scrolls back: the end is off the view
  list.Add("100", 0);
  EXPECT_EQ(list.selected(), 99u);
  EXPECT_EQ(list.top_index(), 10u);
}

TEST(MessageListTest, ScrolledBackViewStaysOnItsEntriesWhenTheOldestIsDropped) {
  MessageList list;
  for (int i = 0; i < 15001; ++i) list.Add(std::to_string(i), 0);
  list.set_top_index(100);
  list.Add("new", 0);
  EXPECT_EQ(list.top_index(), 99u);
  EXPECT_EQ(list.entries()[list.top_index()].text, "100");
}

TEST(MessageListTest, ExtendKeepsColourUnlessANewOneIsGiven) {
  MessageList list;
  list.Add("a", 0xccffcc);
  list.Extend("b", 0);
  EXPECT_EQ(list.newest().text, "ab");
  EXPECT_EQ(list.newest().colour, 0xccffccu);
  list.Extend("c", 0xccccff);
  EXPECT_EQ(list.newest().colour, 0xccccffu);
}

}  // namespace
