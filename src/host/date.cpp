#include "host/date.h"

#include <fmt/format.h>

#include <cmath>

namespace host {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr long long kEpochOffsetDays = 25569;  // 1899-12-30 to 1970-01-01

// The range of the date type: 0100-01-01 00:00:00 to 9999-12-31 23:59:59. Values beyond it
// (and NaN, as 1899-12-30) are held to it, so that a date-time from outside never overflows
// the integer conversions below.
constexpr double kFirstDate = -657434.0;
constexpr double kLastDate = 2958465.0 + 86399.0 / kSecondsPerDay;

double ClampDate(double date_time) {
  if (std::isnan(date_time)) return 0;
  if (date_time < kFirstDate - 86399.0 / kSecondsPerDay) return kFirstDate;
  if (date_time > kLastDate) return kLastDate;
  return date_time;
}

// Splits into a linear day number and the seconds into that day, rounded to the second.
void SplitDays(double date_time, long long& days, long long& seconds) {
  date_time = ClampDate(date_time);
  double whole = std::trunc(date_time);
  double fraction = std::fabs(date_time - whole);
  days = static_cast<long long>(whole);
  seconds = std::llround(fraction * kSecondsPerDay);
  if (seconds >= 86400) {  // rounds up into the next calendar day
    seconds -= 86400;
    days += 1;
  }
}

}  // namespace

double DateFromYmd(int year, int month, int day) {
  long long months = static_cast<long long>(year) * 12 + (month - 1);
  long long y = months >= 0 ? months / 12 : -((-months + 11) / 12);
  unsigned m = static_cast<unsigned>(months - y * 12) + 1;
  return static_cast<double>(DaysFromCivil(y, m, 1) + kEpochOffsetDays + (day - 1));
}

double TimeFromHms(int hour, int minute, double second) {
  return (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
}

double DateTimeFromParts(const DateTimeParts& parts) {
  double day = DateFromYmd(parts.year, parts.month, parts.day);
  double time = TimeFromHms(parts.hour, parts.minute, parts.second);
  // Before the epoch the time of day counts forward into the (negative) day.
  return day < 0 ? day - time : day + time;
}

DateTimeParts SplitDateTime(double date_time) {
  long long days = 0;
  long long seconds = 0;
  SplitDays(date_time, days, seconds);
  DateTimeParts parts;
  CivilFromDays(days - kEpochOffsetDays, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(seconds / 3600);
  parts.minute = static_cast<int>(seconds / 60 % 60);
  parts.second = static_cast<int>(seconds % 60);
  return parts;
}

double SecondsOfDay(double date_time) {
  return std::fabs(date_time - std::trunc(date_time)) * kSecondsPerDay;
}

int DayOfWeek(double date_time) {
  // The day that SplitDateTime and the formats show (23:59:59.6 belongs to the next day).
  long long days = 0;
  long long seconds = 0;
  SplitDays(date_time, days, seconds);
  // 1899-12-30 was a Saturday (7).
  long long weekday = ((days % 7) + 7 + 6) % 7;
  return static_cast<int>(weekday) + 1;
}

std::string FormatYmd(double date_time) {
  DateTimeParts p = SplitDateTime(date_time);
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

std::string FormatHms(double date_time) {
  DateTimeParts p = SplitDateTime(date_time);
  return fmt::format("{:02}:{:02}:{:02}", p.hour, p.minute, p.second);
}

std::string FormatYmdHms(double date_time) {
  DateTimeParts p = SplitDateTime(date_time);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour,
                     p.minute, p.second);
}

}  // namespace host
