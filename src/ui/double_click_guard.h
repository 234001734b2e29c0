#pragma once

#include <map>
#include <utility>

#include "ui/window.h"

namespace host {
class Clock;
}
namespace runtime {
class Log;
struct RunFlags;
}  // namespace runtime

namespace ui {

// The protection of buttons against accidental double clicks: per slot and button, the
// time (timer seconds) of the last click let through. A click within `seconds` after it is
// swallowed, unless Shift is held; a click with Shift within that time goes through and
// leaves the time as it was, so the guard still counts from the last plain click.
class DoubleClickGuard {
 public:
  DoubleClickGuard(const host::Clock& clock, runtime::Log& log, const runtime::RunFlags& flags);

  // True when the click is to be ignored ("DoubleClick protection triggered", a debug line).
  bool Ignore(int slot, GuardedButton button, double seconds, bool shift_held);

  // The guard time of a button: 2 s for "Requery ports", 1 s for the others.
  static double SecondsFor(GuardedButton button);

 private:
  const host::Clock& clock_;
  runtime::Log& log_;
  const runtime::RunFlags& flags_;
  std::map<std::pair<int, GuardedButton>, double> last_accepted_;
};

}  // namespace ui
