#pragma once

namespace host {

// The time services of the host. Date-times are days since 1899-12-30 00:00 local time
// (see host/date.h); the timer counts seconds since local midnight in single precision.
class Clock {
 public:
  virtual ~Clock() = default;

  // Local date and time now, with the milliseconds in the fraction.
  virtual double Now() const = 0;
  // Seconds since local midnight (with fractions), as the short-interval timer.
  virtual float Timer() const = 0;
  // Blocks for the given number of milliseconds (a fake clock only advances).
  virtual void Sleep(int milliseconds) = 0;
  // Minutes to add to local time to get UTC now, daylight saving included
  // (-60 for Central European Time in winter, -120 in summer).
  virtual int UtcBiasMinutes() const = 0;
};

// The real clock of the machine.
class SystemClock final : public Clock {
 public:
  double Now() const override;
  float Timer() const override;
  void Sleep(int milliseconds) override;
  int UtcBiasMinutes() const override;
};

}  // namespace host
