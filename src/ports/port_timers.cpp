#include "ports/port_timers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "host/clock.h"
#include "host/date.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace ports {
namespace {

constexpr char kIntervalDefault[] =
    "5 # time between each heartbeat ping, in seconds (min=3, default=5, max=65)";
constexpr char kLongTermDefault[] =
    "10 # interval for long-term watchdog, in minutes (min=0=off, default=10, max=65)";
constexpr std::uint32_t kPingGreen = 0x00ff00;

// A source kind that pings (serial lines, TcpIp) rather than being polled over the web.
bool PingsSource(const KindHandlers& handlers, std::int32_t code) {
  return handlers.ping && !KindInfoOf(code).web_poller;
}

}  // namespace

PortTimers::PortTimers(SlotTable& slots, runtime::Settings& settings, runtime::Log& log,
                       runtime::ErrorReporting& errors, ui::Window& window, host::Clock& clock,
                       const runtime::RunFlags& flags)
    : slots_(slots),
      settings_(settings),
      log_(log),
      errors_(errors),
      window_(window),
      clock_(clock),
      flags_(flags) {}

void PortTimers::Start() {
  slots_.SetPollingTick([this] { PollingTick(); });
  WallclockTick();
  wallclock_timer_ = window_.StartTimer(1000, [this] { WallclockTick(); });
  RestartMinuteTimer(MinuteTick());
}

void PortTimers::RestartMinuteTimer(int interval_ms) {
  if (minute_timer_ != 0) window_.StopTimer(minute_timer_);
  minute_timer_ = window_.StartTimer(interval_ms, [this] { RestartMinuteTimer(MinuteTick()); });
}

void PortTimers::PollingTick() {
  if (in_polling_tick_) return;  // never inside its own tick
  in_polling_tick_ = true;
  slots_.StopPolling();
  try {
    ReadSource();
    SendDuePing();
    ServeTargets();
  } catch (const std::exception& e) {
    std::string context = ".WatchDog";
    errors_.ReportPanic(context, {1, "Zeb_Duvuv", e.what()});
  }
  slots_.ResumePolling();
  in_polling_tick_ = false;
}

void PortTimers::ReadSource() {
  std::int32_t code = slots_.Kind(0);
  if (code == kind::kInvalid || KindInfoOf(code).web_poller) return;
  const KindHandlers& handlers = slots_.kinds().Handlers(code);
  if (handlers.poll_source)
    handlers.poll_source();
  else
    slots_.ReportInvalidProtocol(0, ".WatchDog");
}

void PortTimers::SendDuePing() {
  if (!slots_.ping_due) {
    if (slots_.heartbeat.colour != 0) {
      slots_.heartbeat.colour = 0;
      slots_.RefreshHeartbeat();
    }
    return;
  }
  slots_.heartbeat.colour = kPingGreen;
  slots_.RefreshHeartbeat();
  slots_.ping_due = false;
  slots_.StopHeartbeat();
  std::int32_t code = slots_.Kind(0);
  if (code != kind::kInvalid) {
    const KindHandlers& handlers = slots_.kinds().Handlers(code);
    if (handlers.ping) {
      handlers.ping();
      if (KindInfoOf(code).web_poller && slots_.Kind(0) != kind::kInvalid) {
        slots_.heartbeat.down = true;
        slots_.RefreshHeartbeat();
      }
    } else {
      slots_.ReportInvalidProtocol(0, ".WatchDog");
    }
  }
  // The heartbeat period counts from this ping.
  if (slots_.heartbeat.down) slots_.StartHeartbeat(slots_.HeartbeatIntervalMs());
}

void PortTimers::ServeTargets() {
  for (int slot = 1; slot <= core::PortSlots::kLastTarget && slots_.slot(slot).view.shown; ++slot) {
    std::int32_t code = slots_.Kind(slot);
    if (code == kind::kInvalid) continue;
    const KindHandlers& handlers = slots_.kinds().Handlers(code);
    if (handlers.serve_target)
      handlers.serve_target(slot);
    else if (!handlers.write_punch)
      slots_.ReportInvalidProtocol(slot, ".WatchDog");
  }
}

void PortTimers::HeartbeatClick(bool alt_held) {
  if (!slots_.heartbeat.enabled) return;
  std::int32_t code = slots_.Kind(0);
  if (code == kind::kInvalid) return;
  const KindHandlers& handlers = slots_.kinds().Handlers(code);
  if (KindInfoOf(code).web_poller) {
    slots_.ping_due = true;
    return;
  }
  if (!PingsSource(handlers, code)) {
    slots_.ReportInvalidProtocol(0, ".Heartbeat");
    return;
  }
  slots_.heartbeat.down = alt_held;
  slots_.RefreshHeartbeat();
  if (alt_held) {
    long long seconds = runtime::LeadingInteger(settings_.ReadINI(
        "Heartbeat", "Interval", kIntervalDefault, {.write_if_missing = true, .strip_comment = true}));
    seconds = std::clamp<long long>(seconds, 3, 65);
    slots_.SetHeartbeatInterval(static_cast<int>(seconds * 1000));
    log_.LogMessage(fmt::format("Source.Heartbeat: Activated auto-ping, Interval={} seconds", seconds),
                    flags_.debug, runtime::colour::kNormal);
  } else if (slots_.HeartbeatRunning()) {
    slots_.StopHeartbeat();
    log_.LogMessage("Source.Heartbeat: Deactivated auto-ping", flags_.debug,
                    runtime::colour::kNormal);
    return;
  }
  slots_.ping_due = true;
}

int PortTimers::MillisecondsToNextMinute(double seconds_of_day) {
  long long milliseconds = std::llround(seconds_of_day * 1000);
  if (milliseconds / 1000 % 60 == 0) return 60000;
  return static_cast<int>(60000 - milliseconds % 60000);
}

int PortTimers::MinuteTick() {
  int interval = MillisecondsToNextMinute(host::SecondsOfDay(clock_.Now()));
  if (on_minute) on_minute();
  LongTermWatchdog();
  return interval;
}

void PortTimers::LongTermWatchdog() {
  std::int32_t code = slots_.Kind(0);
  // A listening SIRAP source has nothing to watch.
  if (code == kind::kInvalid || code == kind::kSIRAPv2 || KindInfoOf(code).web_poller) return;
  const KindHandlers& handlers = slots_.kinds().Handlers(code);
  if (!PingsSource(handlers, code)) {
    slots_.ReportInvalidProtocol(0, ".TimerControls");
    return;
  }
  long long minutes = runtime::LeadingInteger(settings_.ReadINI(
      "Heartbeat", "LongTerm", kLongTermDefault, {.write_if_missing = true, .strip_comment = true}));
  if (minutes > 65) minutes = 65;
  if (minutes < 0) minutes = 1;
  if (minutes == 0) return;
  if (slots_.long_term_counter < minutes - 1) {
    ++slots_.long_term_counter;
    return;
  }
  log_.LogMessage(
      fmt::format("Source.Heartbeat: Long-term watchdog triggered (Interval={} minutes)", minutes),
      flags_.debug, runtime::colour::kNormal);
  slots_.long_term_counter = 0;
  slots_.ping_due = true;
}

void PortTimers::WallclockTick() {
  window_.SetClockText("    [ PC time: " + host::FormatHms(clock_.Now()) + " ]");
  if (on_wallclock) on_wallclock();
}

}  // namespace ports
