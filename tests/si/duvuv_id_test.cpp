/*
 * Checks how a four-byte ID becomes text. IDs whose first two bytes are 75 and 4 get a short "#"
 * form, and all other IDs read as dotted decimals. DuvuvKey writes the bytes in hex, and DuvuvName
 * puts "Duvuv " before the short text.
 */
#include "si/duvuv_id.h"

#include <gtest/gtest.h>


namespace si {
namespace {

std::string Id(unsigned a, unsigned b, unsigned c, unsigned d) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

TEST(DuvuvIdTest, ShortFormOfOwnRadiosOthersDotted) {
  struct Case {
    std::string id;
    std::string short_text;
    std::string key;
  };
  const Case cases[] = {
      {Id(75, 4, 1, 23), "#4123", "R.4B 04 01 17"},
      {Id(75, 4, 1, 2), "#4102", "R.4B 04 01 02"},
      {Id(75, 4, 12, 34), "#41234", "R.4B 04 0C 22"},
      {Id(10, 1, 2, 3), "10.1.2.3", "R.0A 01 02 03"},
      {Id(75, 5, 1, 2), "75.5.1.2", "R.4B 05 01 02"},
      {Id(0, 0, 0, 0), "0.0.0.0", "R.00 00 00 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuvuvId(c.id), c.short_text);
    EXPECT_EQ(DuvuvKey(c.id), c.key);
    EXPECT_EQ(DuvuvName(c.id), "Duvuv " + c.short_text);
  }
  EXPECT_EQ(FormatDuvuvId(Id(75, 4, 1, 23), false), "75.4.1.23");
  // A cut ID reads as zeros, never beyond its end.
  EXPECT_EQ(FormatDuvuvId(std::string("\x4B", 1), false), "75.0.0.0");
}

}  // namespace
}  // namespace si
