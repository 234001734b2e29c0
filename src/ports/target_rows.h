#pragma once

namespace runtime {
class Log;
}

namespace ports {

class SlotTable;

// "Add target": shows the next hidden target frame (2 to 9).
void AddTarget(SlotTable& slots, runtime::Log& log);
// "Remove target": hides the last shown target frame unless it is connected; frame 1
// stays.
void RemoveTarget(SlotTable& slots, runtime::Log& log);
// Shows the first `count` target frames (at most 9, at least 1) at start-up.
void ShowTargets(SlotTable& slots, int count);

}  // namespace ports
