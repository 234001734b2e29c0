#pragma once

#include <string>

// Date-times are doubles counting days since 1899-12-30 00:00 local time; the fraction is
// the time of day. Before the epoch the whole part counts days back and the fraction still
// counts forward into that day (-1.25 is 1899-12-29 06:00), as the classic date type does.
namespace host {

inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kUnixEpochDate = 25569.0;  // 1970-01-01 00:00
inline constexpr double kYear2000Date = 36526.0;   // 2000-01-01 00:00

struct DateTimeParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Day number of a calendar date; months and days outside their range roll over.
double DateFromYmd(int year, int month, int day);
// Fraction of a day for a time of day; values outside their range roll over.
double TimeFromHms(int hour, int minute, double second);
double DateTimeFromParts(const DateTimeParts& parts);

// Calendar parts of a date-time, rounded to the nearest second.
DateTimeParts SplitDateTime(double date_time);

// Seconds since midnight of the date-time (not rounded).
double SecondsOfDay(double date_time);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(double date_time);

// "yyyy-mm-dd"
std::string FormatYmd(double date_time);
// "hh:nn:ss" (24-hour)
std::string FormatHms(double date_time);
// "yyyy-mm-dd hh:nn:ss"
std::string FormatYmdHms(double date_time);

}  // namespace host
