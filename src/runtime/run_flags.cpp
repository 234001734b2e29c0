#include "runtime/run_flags.h"

#include "runtime/log.h"
#include "ui/window.h"

namespace runtime {

void AnnounceDebug(Log& log, const RunFlags& flags) {
  log.LogMessage(flags.debug ? "Activated debug output" : "Deactivated debug output", true,
                 colour::kSuccess);
}

void AnnouncePunchBeep(Log& log, ui::Window& window, const RunFlags& flags) {
  log.LogMessage(flags.punch_beep ? "Activated punch beep" : "Deactivated punch beep", true,
                 colour::kSuccess);
  if (flags.punch_beep) window.PlayTone(kPunchBeepHz, kPunchBeepMs);
}

}  // namespace runtime
