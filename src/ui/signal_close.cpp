#include "ui/signal_close.h"

namespace ui {

bool DialogAllows(DialogButtons buttons, DialogResult result) {
  switch (buttons) {
    case DialogButtons::kOk: return result == DialogResult::kOk;
    case DialogButtons::kOkCancel:
      return result == DialogResult::kOk || result == DialogResult::kCancel;
    case DialogButtons::kYesNo: return result == DialogResult::kYes || result == DialogResult::kNo;
    case DialogButtons::kYesNoCancel: return result != DialogResult::kOk;
  }
  return false;
}

void SignalClose::Take(host::TerminationSignals& signals) {
  using Signal = host::TerminationSignals::Signal;
  for (Signal signal = signals.Take(); signal != Signal::kNone; signal = signals.Take()) {
    if (state_ == State::kForced) continue;
    if (signal == Signal::kInterrupt && !in_close_request_) {
      state_ = State::kRequested;
      continue;
    }
    state_ = State::kForced;
    signal_name_ = host::TerminationSignals::Name(signal);
  }
}

void SignalClose::SetRequested(bool requested) {
  if (state_ == State::kForced) return;
  state_ = requested ? State::kRequested : State::kNone;
}

std::optional<DialogResult> SignalClose::ClosingAnswer(const Dialog& dialog) const {
  switch (state_) {
    case State::kNone:
      return std::nullopt;
    case State::kRequested:
      // The close request waits for the action that shows this dialog.
      if (in_close_request_) return std::nullopt;
      break;
    case State::kForced:
      // The close confirmation is answered for the operator who insisted.
      if (in_close_request_ && DialogAllows(dialog.buttons, DialogResult::kYes))
        return DialogResult::kYes;
      break;
  }
  return dialog.timeout_result.value_or(dialog.default_result);
}

void SignalClose::ReportForced(WindowEvents* events) {
  if (state_ != State::kForced || reported_ || events == nullptr) return;
  reported_ = true;
  events->ClosedBySignal(signal_name_);
}

}  // namespace ui
