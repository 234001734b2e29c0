#pragma once

namespace runtime {

// Switches read at start-up and toggled by the operator during the run.
struct RunFlags {
  // Verbose messages reach the message list (they always reach the log file).
  bool debug = false;
  // A short beep for each accepted punch.
  bool punch_beep = false;
};

}  // namespace runtime
