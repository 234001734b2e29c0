#include "core/timestamp.h"

#include <gtest/gtest.h>

#include <string>

#include "host/date.h"
#include "host/fake_clock.h"

namespace core {
namespace {

// The clock stands at 2024-05-01 10:00:00.750; a punch that takes the current time gets
// 10:00:00 and the sub-second 750 div 4 = 187.
class ParseTimestampTest : public testing::Test {
 protected:
  ParseTimestampTest() {
    clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 0, 0.75));
    record.PunchSubSec = kUntouched;
  }

  static constexpr int kUntouched = 77;
  host::FakeClock clock;
  PunchRecord record;
};

struct TimestampCase {
  const char* text;
  const char* time;  // "yyyy-mm-dd hh:nn:ss"
  int sub_sec;
  const char* rest;
};

TEST_F(ParseTimestampTest, ReadsDateTimeAndFraction) {
  const TimestampCase cases[] = {
      {"10:07:03.5", "2024-05-01 10:07:03", 128, ""},
      {"2024-05-01 9:07:03", "2024-05-01 09:07:03", kUntouched, ""},
      {"2023-12-31   23:59:59.9999", "2023-12-31 23:59:59", 255, ""},
      {"2024-02-29 00:00:00.0", "2024-02-29 00:00:00", 0, ""},
      // Four digits count; more are dropped, fewer padded with zeros.
      {"10:07:03.123456", "2024-05-01 10:07:03", 31, ""},
      {"10:07:03.25 rest", "2024-05-01 10:07:03", 64, "rest"},
      {"10:07:03  trailing words ", "2024-05-01 10:07:03", kUntouched, "trailing words"},
      // A point without a digit is no fraction.
      {"10:07:03.", "2024-05-01 10:07:03", kUntouched, "."},
      {"1:02:03", "2024-05-01 01:02:03", kUntouched, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    record.PunchSubSec = kUntouched;
    std::string text = c.text;
    ParseTimestamp(clock, record, text);
    EXPECT_EQ(host::FormatYmdHms(record.PunchTime), c.time);
    EXPECT_EQ(record.PunchSubSec, c.sub_sec);
    EXPECT_EQ(text, c.rest);
  }
}

// Texts without a usable time give the current time to the whole second, on the typed date
// when there is one; impossible dates and times count as not there and stay in the text.
TEST_F(ParseTimestampTest, WithoutUsableTimeTakesNow) {
  const TimestampCase cases[] = {
      {"NOW", "2024-05-01 10:00:00", 187, "NOW"},
      {"", "2024-05-01 10:00:00", 187, ""},
      {"2023-07-15", "2023-07-15 10:00:00", 187, ""},
      {"2023-07-15 later", "2023-07-15 10:00:00", 187, "later"},
      {"10:7:03", "2024-05-01 10:00:00", 187, "10:7:03"},
      {"25:00:00", "2024-05-01 10:00:00", 187, "25:00:00"},
      {"10:60:00", "2024-05-01 10:00:00", 187, "10:60:00"},
      {"9:07:60", "2024-05-01 10:00:00", 187, "9:07:60"},
      {"2024-13-01 10:07:03", "2024-05-01 10:00:00", 187, "2024-13-01 10:07:03"},
      {"2023-02-29 10:07:03", "2024-05-01 10:00:00", 187, "2023-02-29 10:07:03"},
      {"2024-04-00 10:07:03", "2024-05-01 10:00:00", 187, "2024-04-00 10:07:03"},
      {"2024-05-01 24:00:00", "2024-05-01 10:00:00", 187, "24:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    ParseTimestamp(clock, record, text);
    EXPECT_EQ(host::FormatYmdHms(record.PunchTime), c.time);
    EXPECT_EQ(record.PunchSubSec, c.sub_sec);
    EXPECT_EQ(text, c.rest);
  }
}

TEST_F(ParseTimestampTest, CurrentTimeIsWholeSecondsAtAnyMoment) {
  // Just before midnight the time stays on its own day.
  clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(23, 59, 59.999));
  std::string text;
  ParseTimestamp(clock, record, text);
  EXPECT_EQ(host::FormatYmdHms(record.PunchTime), "2024-05-01 23:59:59");
  EXPECT_NEAR(host::SecondsOfDay(record.PunchTime), 86399.0, 1e-4);
  EXPECT_GE(record.PunchSubSec, 0);
  EXPECT_LE(record.PunchSubSec, 249);
}

}  // namespace
}  // namespace core
