/*
 * Runs the program's window on a terminal. Changes to messages, slots, the chip view and the panel
 * are printed as lines, and console lines from the input become window events through
 * ParseConsoleCommand. Run watches the signal descriptor and the input descriptor in an event
 * loop; after each line is handled, any termination signal is taken and acted on before the next.
 * Dialogs and input boxes read their answers synchronously with the same reader, and a signal that
 * arrives meanwhile answers them through closing_. IsKeyDown lets a running action see the Shift
 * and Alt of its command and any ":esc" typed during it.
 */
#include "ui/console/console_window.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "host/files.h"
#include "host/system_info.h"
#include "host/terminal.h"
#include "runtime/text.h"
#include "ui/console/console_command.h"
#include "ui/console/console_panel.h"

namespace ui {
namespace {

struct Choice {
  std::string_view word;
  DialogResult result;
};

// The accepted answers shown in the prompt; an unlisted value falls back to "ok".
std::string ChoicesText(DialogButtons buttons) {
  switch (buttons) {
    case DialogButtons::kOk: return "ok";
    case DialogButtons::kOkCancel: return "ok/cancel";
    case DialogButtons::kYesNo: return "y/n";
    case DialogButtons::kYesNoCancel: return "y/n/c";
  }
  return "ok";
}

// The word printed for a result, the same words ParseAnswer accepts.
std::string ResultWord(DialogResult result) {
  switch (result) {
    case DialogResult::kOk: return "ok";
    case DialogResult::kCancel: return "cancel";
    case DialogResult::kYes: return "y";
    case DialogResult::kNo: return "n";
  }
  return "ok";
}

// The answer is trimmed and compared case-insensitively, so "YES" and " n " are accepted; only
// whole words match, so "ye" is not. The caller checks whether the buttons allow the result.
bool ParseAnswer(const std::string& line, DialogResult& result) {
  static constexpr Choice kChoices[] = {
      {"y", DialogResult::kYes},     {"yes", DialogResult::kYes},
      {"n", DialogResult::kNo},      {"no", DialogResult::kNo},
      {"c", DialogResult::kCancel},  {"cancel", DialogResult::kCancel},
      {"ok", DialogResult::kOk},
  };
  std::string word = runtime::TrimControl(line);
  for (const auto& choice : kChoices) {
    if (runtime::EqualsNoCase(word, choice.word)) {
      result = choice.result;
      return true;
    }
  }
  return false;
}

// Milliseconds left until `deadline`; -1 when there is none.
int MillisecondsLeft(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  // Rounded up, so 0.2 ms left counts as 1 ms and the wait does not end early. A deadline already
  // past is clamped to 0, which ShowDialog takes as the time-out.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                           std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Printed when the reader refused a line longer than its limit.
std::string RefusedText(std::size_t length, std::size_t limit) {
  return "(a line of " + std::to_string(length) + " bytes is refused: lines are limited to " +
         std::to_string(limit) + " bytes)\n";
}

// ANSI escape sequences: yellow for warnings, bold red for errors, and a reset after the line.
constexpr char kWarningColour[] = "\x1b[33m";
constexpr char kErrorColour[] = "\x1b[1;31m";
constexpr char kPlainColour[] = "\x1b[0m";

}  // namespace

// The output is checked once for being a terminal; the colours and the bell depend on it.
ConsoleWindow::ConsoleWindow(int input_fd, int output_fd)
    : output_fd_(output_fd),
      terminal_(host::IsTerminal(output_fd)),
      input_(input_fd),
      // Blocked from the start, so that Ctrl+C during start-up becomes a close request.
      signals_(std::make_unique<host::TerminationSignals>()) {}

ConsoleWindow::~ConsoleWindow() = default;

// The process id serves as the window handle.
std::int64_t ConsoleWindow::Handle() const { return host::ProcessId(); }

void ConsoleWindow::Print(const std::string& text) {
  // A terminal that is gone leaves nothing else to do with the text.
  host::WriteToDescriptor(output_fd_, text);
}

void ConsoleWindow::MessagesChanged(const runtime::MessageList& list,
                                    const MessageListChange& change) {
  // A clear has no newest entry to print.
  if (change.kind == MessageListChange::Kind::kCleared) {
    Print("~ Message list cleared\n");
    return;
  }
  // Added and appended changes both concern only the newest entry.
  const runtime::MessageEntry& entry = list.newest();
  const bool warning = entry.colour == runtime::colour::kWarning;
  const bool error = entry.colour == runtime::colour::kError;
  std::string line;
  if (change.kind == MessageListChange::Kind::kAdded) {
    // Warnings and errors stand out: marked with "!" and, on a terminal, coloured.
    line = (warning || error ? "! " : "") + entry.text;
  } else {
    if (change.appended.empty()) return;  // the entry was already cut to its length
    // Appended text is printed as a continuation line starting with "+".
    line = "+" + change.appended;
  }
  // Colour codes are written only to a terminal, so redirected output stays plain text.
  if (terminal_ && (warning || error))
    line = (error ? kErrorColour : kWarningColour) + line + kPlainColour;
  Print(line + "\n");
}

// Frequency and duration are ignored: a terminal gets the bell character, other output gets
// nothing.
void ConsoleWindow::PlayTone(int /*frequency_hz*/, int /*duration_ms*/) {
  if (terminal_) Print("\a");
}

void ConsoleWindow::SlotChanged(int slot, const SlotView& view) {
  // There are ten slots, 0 the source and 1 to 9 the targets; any other index is ignored.
  if (slot < 0 || slot >= 10) return;
  SlotView& shown = shown_slots_[slot];
  // The status line is what an operator without a window needs to follow.
  if (view.status != shown.status && view.status != "Status: ") {
    // Slot 1 is named "Target" with no number, slots 2 to 9 "Target2" to "Target9".
    Print("~ " + std::string(slot == 0 ? "Source" : slot == 1 ? "Target" : "Target" + std::to_string(slot)) +
          " " + view.status + "\n");
  }
  // The view is stored even when nothing is printed, so the next status is compared with this one
  // and PrintChoosers knows which slots are shown.
  shown = view;
}

// Chip-view rows as "chip: <label> <code> <time> <colour>", summary lines as "chip: <line>".
void ConsoleWindow::ChipViewChanged(const ChipViewState& view, const ChipViewChange& change) {
  using Kind = ChipViewChange::Kind;
  switch (change.kind) {
    case Kind::kShown: Print(view.shown ? "~ Chip view shown\n" : "~ Chip view hidden\n"); break;
    // A clear prints nothing.
    case Kind::kCleared: break;
    case Kind::kRowAdded: {
      // Each kRowAdded prints only the last row, the one just added.
      if (view.rows.empty()) break;
      const ChipViewRow& row = view.rows.back();
      // Known background colours are named; any other value is "white".
      const char* colour = row.colour == 0xccffcc   ? "green"
                           : row.colour == 0x99ffff ? "yellow"
                           : row.colour == 0xccccff ? "red"
                                                    : "white";
      Print("chip: " + row.label + " " + row.code + " " + row.time + " " + colour + "\n");
      break;
    }
    case Kind::kSummaryAdded:
      if (!view.summary.empty()) Print("chip: " + view.summary.back() + "\n");
      break;
    case Kind::kMergeMode:
      Print(view.merge_mode ? "~ ChipMerge: the next chip is merged\n" : "~ ChipMerge done\n");
      break;
  }
}

void ConsoleWindow::RadioPanelChanged(const std::vector<RadioPanelLine>& lines) {
  // The comparison is with the panel stored by the previous call; on the first call, every line
  // except the header prints as new.
  const std::string changes = PanelChangeText(panel_, lines);
  if (!changes.empty()) Print(changes);
  panel_ = lines;
}

void ConsoleWindow::ChooserListChanged(int slot, const ChooserList& list) {
  // The list is only stored here; PrintChoosers prints it on :requery.
  if (slot >= 0 && slot < 10) choosers_[slot] = list;
}

void ConsoleWindow::PrintChoosers() {
  std::string text;
  for (int slot = 0; slot < 10; ++slot) {
    // Hidden slots are skipped. The entry whose index equals list.selected is marked "*"; a
    // selected index outside the list marks none.
    if (!shown_slots_[slot].shown) continue;
    text += "~ " + std::string(slot == 0 ? "Source" : slot == 1 ? "Target" : "Target" + std::to_string(slot)) +
            " chooser:\n";
    const ChooserList& list = choosers_[slot];
    for (std::size_t i = 0; i < list.entries.size(); ++i)
      text += (static_cast<int>(i) == list.selected ? "  * " : "    ") + list.entries[i] + "\n";
  }
  Print(text);
}

void ConsoleWindow::Activate() { Print("*** Activated by another instance ***\n"); }

host::LineReader::Status ConsoleWindow::ReadAnswer(Line& line, int timeout_ms) {
  // The signal descriptor also wakes the reader, which then returns kInterrupted so the caller can
  // take the signal.
  return input_.ReadLine(line, timeout_ms, signals_->fd());
}

bool ConsoleWindow::WaitForSignal(int timeout_ms) {
  // Returns false without waiting when the time is 0 or -1 (no deadline), so a dialog without a
  // time-out ends at the end of input.
  return timeout_ms > 0 && signals_->Wait(timeout_ms);
}

DialogResult ConsoleWindow::ShowDialog(const Dialog& dialog) {
  using Status = host::LineReader::Status;
  // For example, a 30-second dialog with a time-out result of yes prompts "[y/n] (default n,
  // closes after 30 s with y)> ".
  std::string timeout =
      dialog.timeout_seconds > 0 ? ", closes after " + std::to_string(dialog.timeout_seconds) + " s"
                                 : "";
  if (dialog.timeout_seconds > 0 && dialog.timeout_result)
    timeout += " with " + ResultWord(*dialog.timeout_result);
  Print("=== " + dialog.title + " ===\n" + dialog.text + "\n[" + ChoicesText(dialog.buttons) +
        "] (default " + ResultWord(dialog.default_result) + timeout + ")> ");
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (dialog.timeout_seconds > 0)
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(dialog.timeout_seconds);

  // A signal that came before the dialog is taken first, so it can answer the dialog at once.
  closing_.Take(*signals_);
  for (;;) {
    // A close or close request by signal answers the dialog; closing_ picks the answer that fits
    // it.
    if (std::optional<DialogResult> answer = closing_.ClosingAnswer(dialog)) {
      Print(ResultWord(*answer) +
            (closing_.forced() ? " (closed by signal)\n" : " (close requested)\n"));
      closing_.ReportForced(events_);
      return *answer;
    }
    // left is -1 without a deadline, meaning the read waits without limit, and 0 once the deadline
    // has passed.
    const int left = MillisecondsLeft(deadline);
    if (left == 0) break;
    Line line;
    Status status = ReadAnswer(line, left);
    // The signal descriptor woke the read: the signal is taken and checked at the top of the loop.
    if (status == Status::kInterrupted) {
      closing_.Take(*signals_);
      continue;
    }
    if (status == Status::kLine) {
      DialogResult result;
      // An over-long line, an unknown word, or an answer the buttons do not allow all lead to the
      // prompt being shown again.
      if (line.refused())
        Print(RefusedText(line.refused_length, input_.max_line()));
      else if (ParseAnswer(line.text, result) && DialogAllows(dialog.buttons, result)) {
        Print(ResultWord(result) + "\n");
        return result;
      }
      Print("Please answer " + ChoicesText(dialog.buttons) + "> ");
      continue;
    }
    // With no input left, a close confirmation asked for Ctrl+C stays open until its
    // time-out, so that Ctrl+C again can still close.
    if (status == Status::kEndOfInput && closing_.in_close_request() && close_request_by_signal_ &&
        WaitForSignal(MillisecondsLeft(deadline))) {
      closing_.Take(*signals_);
      continue;
    }
    break;
  }
  // On time-out, end of input or a failed read, the time-out result is returned if set, else the
  // default.
  DialogResult unanswered = dialog.timeout_result.value_or(dialog.default_result);
  Print(ResultWord(unanswered) + (dialog.timeout_result ? " (no answer)\n" : " (default)\n"));
  return unanswered;
}

std::string ConsoleWindow::InputBox(const std::string& title, const std::string& prompt,
                                    const std::string& default_text) {
  using Status = host::LineReader::Status;
  const std::string choices = "[text, empty line for \"" + default_text + "\", :cancel]> ";
  Print("=== " + title + " ===\n" + prompt + "\n" + choices);
  // As in ShowDialog, a signal already waiting cancels the box at once.
  closing_.Take(*signals_);
  for (;;) {
    if (closing_.closing()) {
      Print(closing_.forced() ? ":cancel (closed by signal)\n"
                                         : ":cancel (close requested)\n");
      closing_.ReportForced(events_);
      // The signal is acted on later from the loop, because the box may not have been opened while
      // a line was being handled.
      ActOnSignalsLater();
      return "";
    }
    Line line;
    Status status = ReadAnswer(line, -1);
    if (status == Status::kInterrupted) {
      closing_.Take(*signals_);
      continue;
    }
    // At the end of input or on a failed read, the default text is taken.
    if (status != Status::kLine) {
      Print(default_text + " (default)\n");
      return default_text;
    }
    if (line.refused()) {
      Print(RefusedText(line.refused_length, input_.max_line()) + choices);
      continue;
    }
    // Only an exact ":cancel" cancels; an empty line takes the default text.
    if (line.text == ":cancel") return "";
    return line.text.empty() ? default_text : line.text;
  }
}

bool ConsoleWindow::RequestClose(WindowEvents& events, bool by_signal) {
  // The flags tell ShowDialog that this question may be answered by a signal, and whether a signal
  // asked it, so Ctrl+C again can close. They are reset once it returns. A forced close during the
  // question closes even when the question was refused.
  closing_.set_in_close_request(true);
  close_request_by_signal_ = by_signal;
  const bool accepted = events.CloseRequested();
  closing_.set_in_close_request(false);
  close_request_by_signal_ = false;
  closing_.ReportForced(events_);
  return accepted || closing_.forced();
}

void ConsoleWindow::ActOnSignals(WindowEvents& events) {
  closing_.ReportForced(events_);
  // A forced close closes at once without asking. A plain request is cleared before asking, so it
  // is asked only once.
  if (closing_.forced()) {
    Close();
  } else if (closing_.requested()) {
    closing_.SetRequested(false);
    if (RequestClose(events, true)) Close();
  }
}

void ConsoleWindow::HandleLine(WindowEvents& events, const Line& line) {
  using Kind = ConsoleCommand::Kind;
  if (line.refused()) {
    events.InputLineRefused(line.refused_length, input_.max_line());
    return;
  }
  ConsoleCommand command = ParseConsoleCommand(line.text);
  // Shift and Alt are held while the action runs.
  held_shift_ = command.shift;
  held_alt_ = command.alt;
  switch (command.kind) {
    case Kind::kQuit:
      if (RequestClose(events, false)) Close();
      break;
    case Kind::kConnect:
      // With text, the chooser entry is chosen first and the slot then connected; without text,
      // only the connect is sent.
      if (!command.text.empty()) events.ChooserChosen(command.slot, command.text);
      events.ConnectToggled(command.slot, true);
      break;
    case Kind::kDisconnect: events.ConnectToggled(command.slot, false); break;
    case Kind::kTest: events.TestClicked(command.slot); break;
    case Kind::kResend: events.ResendClicked(command.slot); break;
    case Kind::kAdd: events.AddTargetClicked(); break;
    case Kind::kRemove: events.RemoveTargetClicked(); break;
    case Kind::kHeartbeat: events.HeartbeatClicked(); break;
    case Kind::kRequery:
      events.RequeryClicked();
      // The choosers are printed from the lists stored by ChooserListChanged.
      PrintChoosers();
      break;
    case Kind::kChipView: events.ChipViewToggled(); break;
    case Kind::kChipMerge: events.ChipViewClicked(); break;
    case Kind::kEscape:
      // Esc in the entry box; otherwise only a running action looks for it.
      if (entry_box_) {
        entry_box_.reset();
        Print("~ Entry box closed without Enter\n");
        events.EntryBoxCancelled();
      }
      break;
    case Kind::kKey: PressKey(events, command); break;
    case Kind::kPanel:
      events.RadioPanelWanted();  // the lines of this moment, not of the last clock tick
      Print(PanelText(panel_));
      break;
    case Kind::kHelp: Print(ConsoleHelpText()); break;
    case Kind::kUnknown: events.UnknownCommand(command.text); break;
    case Kind::kEntry: EnterLine(events, command.text); break;
  }
  // Reset so that no key looks held once the action has ended.
  held_shift_ = false;
  held_alt_ = false;
}

void ConsoleWindow::ShowEntryBox(const EntryBox& box) {
  entry_box_ = box;
  // CRLF is turned into LF for the terminal.
  std::string text = runtime::ReplaceAll(box.text, "\r\n", "\n");
  Print("=== Entry box ===\n" + text +
        "\n[the next line that is no command: its text and Enter; an empty line: as shown; "
        ":esc: close it]\n");
}

void ConsoleWindow::EnterLine(WindowEvents& events, const std::string& text) {
  // Without an open box, the line is still passed on as entry text.
  if (!entry_box_) {
    events.EntryBoxEnter(text);
    return;
  }
  const std::string shown = entry_box_->text;
  // The box is closed before the event is sent, so a box opened by the event is not reset
  // afterwards. A line that is empty after trimming enters the text shown.
  entry_box_.reset();
  events.EntryBoxEnter(runtime::TrimControl(text).empty() ? shown : text);
}

void ConsoleWindow::PressKey(WindowEvents& events, const ConsoleCommand& command) {
  if (!command.key.ok()) {
    events.ConsoleNote("key: " + command.key.error);
    return;
  }
  // Combinations longer than 40 characters are cut to 40 plus "..." in the notes.
  const std::string name =
      command.text.size() > 40 ? command.text.substr(0, 40) + "..." : command.text;
  // As in the window, keys go to the entry box while it is shown.
  if (entry_box_) {
    events.ConsoleNote("key: " + name +
                       " is not run: the entry box is open (the next line that is no command "
                       "is its text, an empty line enters it as shown, :esc closes it)");
    return;
  }
  // KeyPressed returning false means no command is bound to the key.
  if (!events.KeyPressed(command.key.key_code, command.key.shift_state))
    events.ConsoleNote("key: " + name + " is no command here");
}

bool ConsoleWindow::IsKeyDown(Key key) {
  switch (key) {
    case Key::kShift: return held_shift_;
    case Key::kAlt: return held_alt_;
    case Key::kEscape:
      // A close by signal stops a running action as Esc does.
      closing_.Take(*signals_);
      if (closing_.closing()) {
        closing_.ReportForced(events_);
        return true;
      }
      // A ":esc" line typed while an action runs; other lines wait for the loop.
      input_.PollAvailable();
      // Only a buffered line equal to ":esc" is taken; any other line stays for
      // HandleBufferedLines.
      return input_.TakeBufferedLineEqual(":esc");
  }
  return false;
}

// The box may have been opened from a loop callback (a web service's answer, a timer) rather
// than from a line: the signal it took is then acted on as soon as the loop runs again, not
// left waiting for the next line, which would keep the program open.
void ConsoleWindow::ActOnSignalsLater() {
  // At most one timer is pending, and none is set while Run is not active (events_ null).
  if (events_ == nullptr || signal_timer_ != 0) return;
  // With a delay of zero, the timer fires on the next turn of the loop and removes itself.
  signal_timer_ = loop_.AddTimer(0, [this] {
    loop_.RemoveTimer(signal_timer_);
    signal_timer_ = 0;
    if (events_ != nullptr && !loop_.QuitRequested()) ActOnSignals(*events_);
  });
}

void ConsoleWindow::HandleBufferedLines(WindowEvents& events) {
  Line line;
  // Stops once a close has made the loop quit, leaving the remaining lines unhandled.
  while (!loop_.QuitRequested() && input_.TakeBufferedLine(line)) {
    HandleLine(events, line);
    // A signal that came during the action is acted on before the next line.
    closing_.Take(*signals_);
    ActOnSignals(events);
  }
}

void ConsoleWindow::HandleInput(WindowEvents& events) {
  // ReadAvailable returns false once the input has ended.
  bool open = input_.ReadAvailable();
  HandleBufferedLines(events);
  // At the end of input the program goes on until a close request arrives by signal.
  if (!open) loop_.Unwatch(input_.fd());
}

int ConsoleWindow::Run(WindowEvents& events) {
  events_ = &events;
  // The signal watch acts on signals that arrive between lines.
  loop_.Watch(signals_->fd(), [this, &events] {
    closing_.Take(*signals_);
    ActOnSignals(events);
  });
  loop_.Watch(input_.fd(), [this, &events] { HandleInput(events); });
  // A signal and lines that arrived during start-up (answers read ahead, say) come first.
  closing_.Take(*signals_);
  ActOnSignals(events);
  HandleBufferedLines(events);
  loop_.Run();
  // After the loop ends, both watches are removed and events_ is cleared, so a later
  // ActOnSignalsLater does nothing.
  loop_.Unwatch(signals_->fd());
  loop_.Unwatch(input_.fd());
  events_ = nullptr;
  return 0;
}

}  // namespace ui
