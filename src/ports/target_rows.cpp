/*
 * Shows and hides target frames, marking each by its view's shown flag and refreshing that slot
 * after every change. Add and Remove work at the end of the shown frames and never touch frame 1;
 * ShowTargets sets every frame at once.
 */
#include "ports/target_rows.h"

#include <algorithm>

#include "ports/slot_table.h"
#include "runtime/log.h"

namespace ports {

void AddTarget(SlotTable& slots, runtime::Log& log) {
  // Starting at 2, the first hidden frame found becomes the new last target.
  for (int slot = 2; slot <= core::PortSlots::kLastTarget; ++slot) {
    if (!slots.slot(slot).view.shown) {
      slots.slot(slot).view.shown = true;
      slots.Refresh(slot);
      return;
    }
  }
  log.LogMessage("Target.Add: Maximum number of targets reached!", true, runtime::colour::kWarning);
}

void RemoveTarget(SlotTable& slots, runtime::Log& log) {
  // The frame below the lowest hidden one from 3 on (or frame 9) is the last shown target.
  int last = core::PortSlots::kLastTarget;
  for (int slot = 3; slot <= core::PortSlots::kLastTarget; ++slot) {
    if (!slots.slot(slot).view.shown) {
      last = slot - 1;
      break;
    }
  }
  if (slots.slot(last).view.test_enabled) {
    log.LogMessage("Target.Remove: Can't remove an active target!", true, runtime::colour::kWarning);
    return;
  }
  if (!slots.slot(last).view.shown) return;
  slots.slot(last).view.shown = false;
  slots.Refresh(last);
}

void ShowTargets(SlotTable& slots, int count) {
  // Example: 0 shows frame 1 alone, and 12 shows frames 1 to kLastTarget.
  count = std::clamp(count, 1, core::PortSlots::kLastTarget);
  for (int slot = 1; slot <= core::PortSlots::kLastTarget; ++slot) {
    slots.slot(slot).view.shown = slot <= count;
    slots.Refresh(slot);
  }
}

}  // namespace ports
