#pragma once

#include <optional>
#include <string>

#include "host/poll_loop.h"
#include "ui/window.h"

namespace ui {

// Whether a dialog with these buttons can give this answer.
bool DialogAllows(DialogButtons buttons, DialogResult result);

// How far a close by signal has come, the same for every front end. SIGINT asks the engine to
// close (it confirms while the source is connected); SIGTERM, or SIGINT again while that
// confirmation is open, closes without asking. A dialog that is open or opens meanwhile takes
// its time-out answer at once (the close confirmation: Yes when forced), and the engine hears
// of a forced close once.
class SignalClose {
 public:
  // Reads the pending signals.
  void Take(host::TerminationSignals& signals);

  bool forced() const { return state_ == State::kForced; }
  // A SIGINT waits to be handed to the engine as a close request.
  bool requested() const { return state_ == State::kRequested; }
  // Either: what runs now is to end as soon as it can.
  bool closing() const { return state_ != State::kNone; }
  // The request was handed to the engine (false), or must wait for a handler (true). A forced
  // close stays forced.
  void SetRequested(bool requested);

  // The engine's close confirmation is open: a SIGINT now forces the close.
  bool in_close_request() const { return in_close_request_; }
  void set_in_close_request(bool open) { in_close_request_ = open; }

  // The answer a dialog takes at once because the program is closing; nullopt otherwise.
  std::optional<DialogResult> ClosingAnswer(const Dialog& dialog) const;
  // Tells the engine once that a signal closes the program.
  void ReportForced(WindowEvents* events);

 private:
  enum class State { kNone, kRequested, kForced };
  State state_ = State::kNone;
  std::string signal_name_;
  bool reported_ = false;
  bool in_close_request_ = false;
};

}  // namespace ui
