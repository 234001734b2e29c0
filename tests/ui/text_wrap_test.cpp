#include "ui/text_wrap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextWrapTest, WrapsAtBlanksCutsLongWordsKeepsLineFeeds) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t width;
    std::string wrapped;
  };
  const Case cases[] = {
      {"short text unchanged", "Punch sent!", 20, "Punch sent!"},
      {"exactly the width", "abcde fghij", 11, "abcde fghij"},
      {"breaks at the last blank within the width", "aaa bbb ccc ddd", 8, "aaa bbb\nccc ddd"},
      {"a blank right at the width", "aaaa bbbb", 4, "aaaa\nbbbb"},
      {"a word longer than the width is cut", "abcdefghij kl", 4, "abcd\nefgh\nij\nkl"},
      {"line feeds are kept", "ab\ncd ef", 3, "ab\ncd\nef"},
      {"empty", "", 5, ""},
      {"width 0 leaves the text", "a b", 0, "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::WrapText(c.text, c.width), c.wrapped);
  }
}

TEST(TextWrapTest, AFullEntryWrapsIntoLinesOf160) {
  std::string entry;
  for (int i = 0; i < 45; ++i) entry += "word" + std::to_string(i % 10) + "... ";
  const std::string wrapped = ui::WrapText(entry, 160);
  std::size_t longest = 0, start = 0;
  for (std::size_t feed; (feed = wrapped.find('\n', start)) != std::string::npos; start = feed + 1)
    longest = std::max(longest, feed - start);
  EXPECT_LE(longest, 160u);
  EXPECT_GE(std::count(wrapped.begin(), wrapped.end(), '\n'), 2);
}

}  // namespace
