#pragma once

namespace ui {
class Window;
}

namespace runtime {

class Log;

// Switches read at start-up and toggled by the operator during the run.
struct RunFlags {
  // Verbose messages reach the message list (they always reach the log file).
  bool debug = false;
  // A short beep for each accepted punch.
  bool punch_beep = false;
};

// The punch beep: a short tone for each accepted punch while the switch is on.
constexpr int kPunchBeepHz = 1000;
constexpr int kPunchBeepMs = 75;

// "Activated debug output" or "Deactivated debug output".
void AnnounceDebug(Log& log, const RunFlags& flags);
// "Activated punch beep" or "Deactivated punch beep"; when on, the beep sounds once.
void AnnouncePunchBeep(Log& log, ui::Window& window, const RunFlags& flags);

}  // namespace runtime
