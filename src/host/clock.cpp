/*
 * Reads the machine's wall clock once per call and turns its local broken-down time into a
 * day-number date-time, a seconds-since-midnight timer, or the UTC bias.
 */
#include "host/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "host/date.h"

namespace host {
namespace {

struct LocalNow {
  std::tm parts{};
  long nanoseconds = 0;
};

LocalNow ReadLocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now;
  localtime_r(&ts.tv_sec, &now.parts);
  now.nanoseconds = ts.tv_nsec;
  return now;
}

double SecondsOfDay(const LocalNow& now) {
  return now.parts.tm_hour * 3600.0 + now.parts.tm_min * 60.0 + now.parts.tm_sec +
         now.nanoseconds / 1e9;
}

}  // namespace

double SystemClock::Now() const {
  LocalNow now = ReadLocalNow();
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
  double day = DateFromYmd(now.parts.tm_year + 1900, now.parts.tm_mon + 1, now.parts.tm_mday);
  return day + SecondsOfDay(now) / kSecondsPerDay;
}

float SystemClock::Timer() const { return static_cast<float>(SecondsOfDay(ReadLocalNow())); }

void SystemClock::Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int SystemClock::UtcBiasMinutes() const {
  LocalNow now = ReadLocalNow();
  // tm_gmtoff is seconds east of UTC, so +3600 gives -60.
  return static_cast<int>(-now.parts.tm_gmtoff / 60);
}

}  // namespace host
