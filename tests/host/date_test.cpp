/*
 * Tests the calendar in which a date-time is a double: day number 0 is 1899-12-30, and the
 * fraction is the time of day. DateFromYmd, TimeFromHms and DateTimeFromParts build such values,
 * SplitDateTime takes them apart, and the Format functions print them. Splitting rounds to the
 * nearest second, and that rounding can carry into the next day. Before the epoch the whole part
 * still names the day and the fraction still counts forward from its midnight. Values far out of
 * range, NaN included, are held to years 100 to 9999.
 */
#include "host/date.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace host {
namespace {

struct CalendarCase {
  int year, month, day;
  double expected;  // day number
};

// Known day numbers of the classic date type, across leap days and the epoch.
TEST(DateTest, DateFromYmdGivesKnownDayNumbers) {
  // Day 61 for 1900-03-01 shows that 1900 has no February 29 in this count. Each date must also
  // split back into itself at midnight.
  const CalendarCase cases[] = {
      {1899, 12, 30, 0},       {1899, 12, 31, 1},    {1899, 12, 29, -1},  {1900, 1, 1, 2},
      {1900, 3, 1, 61},        {1970, 1, 1, 25569},  {2000, 1, 1, 36526}, {2000, 2, 29, 36585},
      {2000, 3, 1, 36586},     {2024, 2, 29, 45351}, {2024, 5, 1, 45413}, {1800, 1, 1, -36522},
      {9999, 12, 31, 2958465}, {100, 1, 1, -657434},
  };
  for (const CalendarCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    double date = DateFromYmd(c.year, c.month, c.day);
    EXPECT_EQ(date, c.expected);
    DateTimeParts parts = SplitDateTime(date);
    EXPECT_EQ(parts.year, c.year);
    EXPECT_EQ(parts.month, c.month);
    EXPECT_EQ(parts.day, c.day);
    EXPECT_EQ(parts.hour, 0);
  }
}

// Months below 1 or above 12 carry into the year, days past a month's end carry into the next
// month, and day 0 is the last day of the month before.
TEST(DateTest, MonthsAndDaysOutsideTheirRangeRollOver) {
  EXPECT_EQ(DateFromYmd(2023, 13, 1), DateFromYmd(2024, 1, 1));
  EXPECT_EQ(DateFromYmd(2024, 0, 1), DateFromYmd(2023, 12, 1));
  EXPECT_EQ(DateFromYmd(2024, -1, 1), DateFromYmd(2023, 11, 1));
  EXPECT_EQ(DateFromYmd(2024, 2, 30), DateFromYmd(2024, 3, 1));  // leap year
  EXPECT_EQ(DateFromYmd(2023, 2, 29), DateFromYmd(2023, 3, 1));
  EXPECT_EQ(DateFromYmd(1900, 2, 29), DateFromYmd(1900, 3, 1));  // 1900 was no leap year
  EXPECT_EQ(DateFromYmd(2024, 3, 0), DateFromYmd(2024, 2, 29));
}

// Every day of four centuries on both sides of the epoch, leap rules included, splits back
// into its own date, and consecutive dates are consecutive day numbers.
TEST(DateTest, EveryDayRoundTrips) {
  // Starts on the day before the first date tested, so the very first date is checked to follow it
  // by exactly one.
  double previous = DateFromYmd(1799, 12, 31);
  const int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 1800; year < 2200; ++year) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      int days = days_in_month[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        double date = DateFromYmd(year, month, day);
        ASSERT_EQ(date, previous + 1) << year << "-" << month << "-" << day;
        // Noon is used so that rounding to the second can never move the split into another day.
        DateTimeParts parts = SplitDateTime(DateTimeFromParts({year, month, day, 12, 0, 0}));
        ASSERT_EQ(parts.year, year);
        ASSERT_EQ(parts.month, month);
        ASSERT_EQ(parts.day, day);
        ASSERT_EQ(parts.hour, 12);
        previous = date;
      }
    }
  }
}

struct SplitCase {
  double date_time;
  const char* ymd_hms;
};

TEST(DateTest, SplitRoundsToTheNearestSecond) {
  const double second = 1.0 / kSecondsPerDay;
  const double may1 = DateFromYmd(2024, 5, 1);
  // The +0.4 cases sit 0.4 s before midnight counted forward from the whole day they lie in, so
  // they round up into the next day. -0.5 and 0.5 both name noon of the epoch day.
  const SplitCase cases[] = {
      {0, "1899-12-30 00:00:00"},
      {0.5, "1899-12-30 12:00:00"},
      {-1.25, "1899-12-29 06:00:00"},  // before the epoch the fraction counts forward
      {-1.75, "1899-12-29 18:00:00"},
      {-2, "1899-12-28 00:00:00"},
      {may1 + TimeFromHms(10, 7, 3), "2024-05-01 10:07:03"},
      {may1 + TimeFromHms(10, 7, 3.4), "2024-05-01 10:07:03"},
      {may1 + TimeFromHms(10, 7, 3.6), "2024-05-01 10:07:04"},
      {may1 + TimeFromHms(23, 59, 59.4), "2024-05-01 23:59:59"},
      {may1 + TimeFromHms(23, 59, 59.6), "2024-05-02 00:00:00"},
      {DateFromYmd(2024, 2, 28) + 1 - 0.4 * second, "2024-02-29 00:00:00"},
      {DateFromYmd(2023, 12, 31) + 1 - 0.4 * second, "2024-01-01 00:00:00"},
      {-1 - 0.4 * second, "1899-12-29 00:00:00"},
      {-2 + 0.4 * second, "1899-12-30 00:00:00"},  // 1899-12-29 23:59:59.6
      {-0.5, "1899-12-30 12:00:00"},               // the epoch day is both 0.x and -0.x
      {-1 + 0.4 * second, "1899-12-31 00:00:00"},  // 1899-12-30 23:59:59.6
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(FormatYmdHms(c.date_time), c.ymd_hms) << c.date_time;
  }
}

TEST(DateTest, FormatsUseTwoDigitFields) {
  double date_time = DateFromYmd(2024, 5, 1) + TimeFromHms(9, 5, 7);
  EXPECT_EQ(FormatYmd(date_time), "2024-05-01");
  EXPECT_EQ(FormatHms(date_time), "09:05:07");
  EXPECT_EQ(FormatYmdHms(date_time), "2024-05-01 09:05:07");
  // Rounding 23:59:59.6 up carries into both the time and the date, so each format follows the
  // same rounded value.
  EXPECT_EQ(FormatHms(DateFromYmd(2024, 5, 1) + TimeFromHms(23, 59, 59.6)), "00:00:00");
  EXPECT_EQ(FormatYmd(DateFromYmd(2024, 5, 1) + TimeFromHms(23, 59, 59.6)), "2024-05-02");
}

TEST(DateTest, PartsRoundTripOnBothSidesOfTheEpoch) {
  const DateTimeParts cases[] = {
      {2024, 5, 1, 10, 7, 3},  {2000, 2, 29, 23, 59, 59},  {1899, 12, 30, 0, 0, 1},
      {1899, 12, 29, 6, 0, 0}, {1899, 12, 29, 23, 59, 59}, {1850, 7, 14, 12, 30, 45},
  };
  for (const DateTimeParts& c : cases) {
    double date_time = DateTimeFromParts(c);
    DateTimeParts back = SplitDateTime(date_time);
    EXPECT_EQ(FormatYmdHms(date_time), fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year,
                                                   c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(back.second, c.second);
  }
  // 06:00 on the day before the epoch is -1 + 0.25, not -1.25 counted backward from 0. The
  // fraction still runs forward within the day.
  EXPECT_EQ(DateTimeFromParts({1899, 12, 29, 6, 0, 0}), -1.25);
}

// The fields are not held to their ranges: 90 minutes is an hour and a half, and 24 hours is a
// whole day, 1.0.
TEST(DateTest, TimeFromHmsRollsOver) {
  EXPECT_DOUBLE_EQ(TimeFromHms(12, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(TimeFromHms(0, 90, 0), TimeFromHms(1, 30, 0));
  EXPECT_DOUBLE_EQ(TimeFromHms(24, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(TimeFromHms(0, 0, 1.5) * kSecondsPerDay, 1.5);
}

TEST(DateTest, SecondsOfDay) {
  EXPECT_DOUBLE_EQ(SecondsOfDay(DateFromYmd(2024, 5, 1)), 0);
  EXPECT_NEAR(SecondsOfDay(DateFromYmd(2024, 5, 1) + TimeFromHms(23, 59, 59)), 86399, 1e-4);
  // Seconds are counted forward from the day's midnight here too: -1.25 is 6 hours into
  // 1899-12-29.
  EXPECT_NEAR(SecondsOfDay(-1.25), 6 * 3600, 1e-6);
}

struct WeekdayCase {
  double date_time;
  // The weekday is counted from Sunday as 1, so the epoch day, a Saturday, is 7. -7 is Saturday
  // again and -8 is Friday, so the count keeps its seven-day cycle below zero.
  int weekday;  // 1 = Sunday ... 7 = Saturday
};

TEST(DateTest, DayOfWeek) {
  const double may1 = DateFromYmd(2024, 5, 1);  // a Wednesday
  const WeekdayCase cases[] = {
      {0, 7},      // 1899-12-30, a Saturday
      {-1.25, 6},  // 1899-12-29 06:00, a Friday
      {-7, 7},
      {-8, 6},
      {DateFromYmd(1970, 1, 1), 5},   // Thursday
      {DateFromYmd(2000, 2, 29), 3},  // Tuesday
      {may1, 4},
      {may1 + 0.99, 4},
      {DateFromYmd(2024, 5, 5), 1},                              // Sunday
      {DateFromYmd(2024, 5, 4) + TimeFromHms(23, 59, 59.6), 1},  // rounds into Sunday
  };
  for (const WeekdayCase& c : cases) {
    EXPECT_EQ(DayOfWeek(c.date_time), c.weekday) << FormatYmdHms(c.date_time);
  }
}

// Date-times from outside (a web service, a typed punch) may be anything; none may crash or
// reach undefined behaviour, and the calendar parts stay in range.
TEST(DateTest, OutOfRangeValuesStayInRange) {
  // Each value must still yield parts, a weekday and texts of the fixed lengths. 1e300 is held to
  // the last second of 9999-12-31 and -1e300 to the start of 0100-01-01.
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e300,
                          -1e300,
                          1e18};
  for (double value : cases) {
    SCOPED_TRACE(value);
    DateTimeParts parts = SplitDateTime(value);
    EXPECT_GE(parts.month, 1);
    EXPECT_LE(parts.month, 12);
    EXPECT_GE(parts.day, 1);
    EXPECT_LE(parts.day, 31);
    EXPECT_GE(parts.year, 100);
    EXPECT_LE(parts.year, 9999);
    int weekday = DayOfWeek(value);
    EXPECT_GE(weekday, 1);
    EXPECT_LE(weekday, 7);
    EXPECT_EQ(FormatYmd(value).size(), 10u);
    EXPECT_EQ(FormatHms(value).size(), 8u);
  }
  EXPECT_EQ(FormatYmdHms(1e300), "9999-12-31 23:59:59");
  EXPECT_EQ(FormatYmdHms(-1e300), "0100-01-01 00:00:00");
}

}  // namespace
}  // namespace host
