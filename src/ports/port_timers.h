#pragma once

#include <functional>

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
class ErrorReporting;
struct RunFlags;
}  // namespace runtime
namespace ui {
class Window;
}

namespace ports {

class SlotTable;

// The timers that serve the ports: the polling tick (timerWatchdog), the heartbeat button,
// the minute tick (timerControls) with the long-term watchdog, and the wall clock.
// The ping-due flag is the one signal from buttons and timers to the polling tick.
class PortTimers {
 public:
  PortTimers(SlotTable& slots, runtime::Settings& settings, runtime::Log& log,
             runtime::ErrorReporting& errors, ui::Window& window, host::Clock& clock,
             const runtime::RunFlags& flags);

  // Starts the minute and wall-clock timers (running their first ticks now) and hands the
  // polling tick to the slot table.
  void Start();

  // timerWatchdog_Timer: reads the source, sends a due ping, serves the targets.
  void PollingTick();
  // guiToggleHeartbeat_Click: a plain click pings once (or stops auto-ping), Alt starts it.
  void HeartbeatClick(bool alt_held);
  // timerControls_Timer; returns the interval until the next full minute, in ms.
  int MinuteTick();
  // timerWallclock_Timer.
  void WallclockTick();
  // Run at the end of each wall-clock tick (set by the application: the window title, the
  // radio panel's lines).
  std::function<void()> on_wallclock;
  // Run at each minute tick before the long-term watchdog (set by the application: the
  // overdue gateway heartbeat).
  std::function<void()> on_minute;

  // The ms until the next full minute from the clock's time of day.
  static int MillisecondsToNextMinute(double seconds_of_day);

 private:
  void ReadSource();
  void SendDuePing();
  void ServeTargets();
  void LongTermWatchdog();
  void RestartMinuteTimer(int interval_ms);

  SlotTable& slots_;
  runtime::Settings& settings_;
  runtime::Log& log_;
  runtime::ErrorReporting& errors_;
  ui::Window& window_;
  host::Clock& clock_;
  const runtime::RunFlags& flags_;
  int minute_timer_ = 0;
  int wallclock_timer_ = 0;
  bool in_polling_tick_ = false;
};

}  // namespace ports
