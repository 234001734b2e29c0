#include "core/punch_intake.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/port_slots.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "ui/window.h"

namespace core {
namespace {

constexpr std::string_view kArrivalTemplate =
    "ChipNr=%ChipNr%, CodeNr=%CodeNr%, Time=%PunchTime%.%PunchSubSec%";
constexpr std::string_view kFinishTemplate =
    "Punch with StationMode=%StationMode% and CodeNr>30 received!";

// Punches up to 2000-01-01 00:00:09 carry no real date (a station that was never set).
constexpr double kEarliestCheckedTime = 36526.00010416667;
// The radio readout of a chip: mode 1 (special function) with code 255.
constexpr std::int32_t kReadoutCodeNr = 255;
// A punch this many seconds old is reported (more for a source that polls a web service).
constexpr double kClockThresholdSeconds = 10;
// A punch may lie this many seconds ahead of the PC clock without a warning.
constexpr double kAheadToleranceSeconds = 120;

constexpr int kRepetitionDepth = 10;
constexpr double kRepetitionSeconds = 3;


bool IsFinishMode(std::int32_t mode) {
  return mode == 4 || mode == 20;
}

}  // namespace

PunchIntake::PunchIntake(runtime::Log& log, const host::Clock& clock, ui::Window& window,
                         const runtime::RunFlags& flags, TokenSubstitution& tokens,
                         NumberTranslation& translation, DeliveryQueue& queue, PunchRing& ring,
                         PortSlots& slots)
    : log_(log),
      clock_(clock),
      window_(window),
      flags_(flags),
      tokens_(tokens),
      translation_(translation),
      queue_(queue),
      ring_(ring),
      slots_(slots) {}

void PunchIntake::ReceivePunch(std::string_view prefix, PunchRecord& record, bool skip_checks) {
  log_.LogMessage(
      std::string(prefix) + tokens_.SubstituteTokens(kArrivalTemplate, record, kBuiltInTokens),
      true, runtime::colour::kSuccess);

  bool radio_readout =
      record.StationMode == station_mode::kSpecial && record.CodeNr == kReadoutCodeNr;
  if (!skip_checks && !radio_readout && record.PunchTime > kEarliestCheckedTime) CheckClock(record);

  // Network messages of a radio gateway are no punches.
  if (record.CodeNr == 0 && record.StationMode == station_mode::kNetwork) return;

  slots_.CountReceivedPunch();
  slots_.RegisterStation(record);

  if (record.CodeNr > 30 && IsFinishMode(record.StationMode)) {
    log_.LogMessage(
        "Source.WARNING: " + tokens_.SubstituteTokens(kFinishTemplate, record, kBuiltInTokens),
        true, runtime::colour::kWarning);
  }

  if (!translation_.TranslateNumber(record)) return;

  if (!skip_checks && IsRepetition(record)) {
    log_.LogMessage("Source.NOTE: Repetitive input detected: Ignored!", true,
                    runtime::colour::kNormal);
    return;
  }

  PunchRecord& stored = ring_.Store(record);
  for (int slot = PortSlots::kFirstTarget; slot <= PortSlots::kLastTarget; ++slot) {
    queue_.Offer(slot, stored);
  }

  if (!slots_.SourceIsWebPoller()) PunchBeep();
}

void PunchIntake::PunchBeep() {
  if (!flags_.punch_beep) return;
  const runtime::MessageList& messages = log_.messages();
  // No beep right after a target's error: its own tone is enough.
  if (messages.size() > 0 && messages.newest().colour == runtime::colour::kError) return;
  window_.PlayTone(runtime::kPunchBeepHz, runtime::kPunchBeepMs);
}

void PunchIntake::CheckClock(const PunchRecord& record) {
  double threshold = kClockThresholdSeconds;
  if (slots_.SourceIsWebPoller())
    threshold = 2 * kClockThresholdSeconds + slots_.HeartbeatIntervalMs() / 1000;

  // Now to the whole second; the small offset keeps an exact second from falling back.
  double now_seconds = std::floor(clock_.Now() * host::kSecondsPerDay + 1e-4);
  double age = std::nearbyint(now_seconds - record.PunchTime * host::kSecondsPerDay);
  const char* word = " old";
  if (age < threshold) {
    if (age >= -kAheadToleranceSeconds) return;
    age = -age;
    word = " ahead";
  }

  double number = age;
  const char* unit = " seconds";
  if (age >= 2 * 86400.0) {
    number = std::trunc(age / 86400);
    unit = " days";
  } else if (age >= 7200) {
    number = std::trunc(age / 3600);
    unit = " hours";
  } else if (age >= 120) {
    number = std::trunc(age / 60);
    unit = " minutes";
  }
  log_.LogMessage(fmt::format("Source.WARNING: Punch is {:.0f}{}{}! (Check PC- and station time!)",
                              number, unit, word),
                  true, runtime::colour::kWarning);
}

bool PunchIntake::IsRepetition(const PunchRecord& record) const {
  for (int back = 0; back < kRepetitionDepth; ++back) {
    const PunchRecord& earlier = ring_.Recent(back);
    if (earlier.ChipNr != record.ChipNr || earlier.CodeNr != record.CodeNr) continue;
    double seconds = std::nearbyint((earlier.PunchTime - record.PunchTime) * host::kSecondsPerDay);
    if (std::fabs(seconds) <= kRepetitionSeconds) return true;
  }
  return false;
}

}  // namespace core
