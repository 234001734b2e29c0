#pragma once

#include <cmath>

#include "host/clock.h"
#include "host/date.h"

namespace host {

// A clock for tests: time stands still until the test (or a Sleep) moves it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double now = DateFromYmd(2024, 5, 1) + 10.0 / 24) : now_(now) {}

  double Now() const override { return now_; }
  float Timer() const override {
    return static_cast<float>((now_ - std::floor(now_)) * kSecondsPerDay);
  }
  void Sleep(int milliseconds) override { Advance(milliseconds / 1000.0); }
  int UtcBiasMinutes() const override { return bias_minutes_; }

  void Set(double now) { now_ = now; }
  void Advance(double seconds) { now_ += seconds / kSecondsPerDay; }
  void SetUtcBiasMinutes(int minutes) { bias_minutes_ = minutes; }

 private:
  double now_;
  int bias_minutes_ = 0;
};

}  // namespace host
