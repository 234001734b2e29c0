#include "core/timestamp.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "host/clock.h"
#include "host/date.h"

namespace core {
namespace {

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Whether `text` starts with `pattern`, where "#" stands for one digit and every other
// character for itself.
bool StartsWithPattern(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '#' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

// The number of the digits text[pos, pos + count).
int Digits(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// A day number and a time of day as one date-time (before 1899-12-30 the time of day counts
// forward into the negative day).
double Combine(double date, double time_of_day) {
  return date < 0 ? date - time_of_day : date + time_of_day;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A calendar date the date type can hold (years 100 to 9999).
bool IsValidDate(int year, int month, int day) {
  return year >= 100 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second) {
  return hour <= 23 && minute <= 59 && second <= 59;
}

// The fraction ".zzz" at the start of `rest` (at least one digit after the point): sets the
// sub-second and removes the fraction from `rest`.
void ParseFraction(PunchRecord& record, std::string& rest) {
  if (!StartsWithPattern(rest, ".#")) return;
  std::size_t end = 1;
  while (end < rest.size() && IsDigit(rest[end])) ++end;
  // Ten-thousandths: the first four digits, padded with zeros on the right.
  std::string digits = rest.substr(1, end - 1);
  digits.resize(4, '0');
  int ten_thousandths = Digits(digits, 0, 4);
  // F × 0.0256 = F × 256 / 10000, in integers so that .5 gives exactly 128.
  record.PunchSubSec = ten_thousandths * 256 / 10000;
  rest = TrimBlanks(std::string_view(rest).substr(end));
}

}  // namespace

void ParseTimestamp(const host::Clock& clock, PunchRecord& record, std::string& text) {
  const double now = clock.Now();
  double date = std::trunc(now);
  std::string rest = text;

  // "yyyy-mm-dd": a date that does not exist counts as no date (the text stays unparsed).
  if (StartsWithPattern(rest, "####-##-##")) {
    int year = Digits(rest, 0, 4);
    int month = Digits(rest, 5, 2);
    int day = Digits(rest, 8, 2);
    if (IsValidDate(year, month, day)) {
      date = host::DateFromYmd(year, month, day);
      rest = rest.size() > 11 ? rest.substr(11) : "";
      rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
    }
  }

  // "h:nn:ss" is read as "0h:nn:ss".
  std::string time = StartsWithPattern(rest, "#:##:##") ? "0" + rest : rest;
  if (StartsWithPattern(time, "##:##:##")) {
    int hour = Digits(time, 0, 2);
    int minute = Digits(time, 3, 2);
    int second = Digits(time, 6, 2);
    if (IsValidTime(hour, minute, second)) {
      record.PunchTime = Combine(date, host::TimeFromHms(hour, minute, second));
      text = TrimBlanks(std::string_view(time).substr(8));
      ParseFraction(record, text);
      return;
    }
    // A time that does not exist (25:00:00, 10:61:00) counts as no time at all.
  }

  // No time: the current time of day to the whole second, the sub-second from the timer.
  // (The small allowance keeps a time stored as 35999.99999... s from losing a second.)
  double seconds = std::min(std::floor(host::SecondsOfDay(now) + 1e-4), 86399.0);
  record.PunchTime = Combine(date, seconds / host::kSecondsPerDay);
  long long timer_ms = static_cast<long long>(std::floor(clock.Timer() * 1000.0));
  record.PunchSubSec = static_cast<std::int32_t>((timer_ms % 1000) / 4);
  text = rest;
}

}  // namespace core
