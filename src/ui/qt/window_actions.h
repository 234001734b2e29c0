#pragma once

#include <QColor>
#include <cstdint>
#include <functional>

#include "ui/window.h"

namespace ui::qt {

// How the window's controls reach the engine: one action at a time, never while another
// runs or a dialog is open.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  // Runs `action` on the engine's events; returns false when it could not run now (no loop
  // yet, or another action is running).
  virtual bool Act(const std::function<void(WindowEvents&)>& action) = 0;
  // The double-click guard of a button: the engine's ClickAllowed (false: the click is
  // swallowed).
  virtual bool Allowed(int slot, GuardedButton button) = 0;
  // A report of the view's state that is no action of the operator (the message list's
  // place as it scrolls): handed on at any time, also while an action runs.
  virtual void Tell(const std::function<void(WindowEvents&)>& report) = 0;
};

// 0xBBGGRR as a Qt colour.
inline QColor ColourOf(std::uint32_t bgr) {
  return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff);
}

}  // namespace ui::qt
