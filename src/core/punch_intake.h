#pragma once

#include <string_view>

#include "core/punch_record.h"

namespace host {
class Clock;
}
namespace runtime {
class Log;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}

namespace core {

class DeliveryQueue;
class NumberTranslation;
class PortSlots;
class TokenSubstitution;
struct PunchRing;

// The single entry of every source into the pipeline.
class PunchIntake {
 public:
  PunchIntake(runtime::Log& log, const host::Clock& clock, ui::Window& window,
              const runtime::RunFlags& flags, TokenSubstitution& tokens,
              NumberTranslation& translation, DeliveryQueue& queue, PunchRing& ring,
              PortSlots& slots);

  // Logs the punch, checks its age against the PC clock (unless `skip_checks`), counts it,
  // translates its numbers, drops a repetition of one of the last ten within 3 s (unless
  // `skip_checks`), stores it in the ring and offers the stored copy to every target's
  // delivery queue.
  void ReceivePunch(std::string_view prefix, PunchRecord& record, bool skip_checks);
  // The punch beep, unless the newest message is an error.
  void PunchBeep();

 private:
  void CheckClock(const PunchRecord& record);
  bool IsRepetition(const PunchRecord& record) const;

  runtime::Log& log_;
  const host::Clock& clock_;
  ui::Window& window_;
  const runtime::RunFlags& flags_;
  TokenSubstitution& tokens_;
  NumberTranslation& translation_;
  DeliveryQueue& queue_;
  PunchRing& ring_;
  PortSlots& slots_;
};

}  // namespace core
