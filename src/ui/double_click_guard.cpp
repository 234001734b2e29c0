#include "ui/double_click_guard.h"

#include "host/clock.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"

namespace ui {

DoubleClickGuard::DoubleClickGuard(const host::Clock& clock, runtime::Log& log,
                                   const runtime::RunFlags& flags)
    : clock_(clock), log_(log), flags_(flags) {}

double DoubleClickGuard::SecondsFor(GuardedButton button) {
  return button == GuardedButton::kRequery ? 2.0 : 1.0;
}

bool DoubleClickGuard::Ignore(int slot, GuardedButton button, double seconds, bool shift_held) {
  const double now = clock_.Timer();
  const auto key = std::make_pair(slot, button);
  auto it = last_accepted_.find(key);
  // The timer restarts at midnight: a time before the last click is outside the window.
  const bool within = it != last_accepted_.end() && now >= it->second && now < it->second + seconds;
  if (within) {
    if (shift_held) return false;
    log_.LogMessage("DoubleClick protection triggered", flags_.debug, runtime::colour::kNormal);
    return true;
  }
  last_accepted_[key] = now;
  return false;
}

}  // namespace ui
