#include "ui/console/console_window.h"

#include <cerrno>
#include <string_view>

#include "host/files.h"
#include "host/system_info.h"
#include "ui/console/console_command.h"
#include "runtime/text.h"

namespace ui {
namespace {

struct Choice {
  std::string_view word;
  DialogResult result;
};

std::string ChoicesText(DialogButtons buttons) {
  switch (buttons) {
    case DialogButtons::kOk: return "ok";
    case DialogButtons::kOkCancel: return "ok/cancel";
    case DialogButtons::kYesNo: return "y/n";
    case DialogButtons::kYesNoCancel: return "y/n/c";
  }
  return "ok";
}

std::string ResultWord(DialogResult result) {
  switch (result) {
    case DialogResult::kOk: return "ok";
    case DialogResult::kCancel: return "cancel";
    case DialogResult::kYes: return "y";
    case DialogResult::kNo: return "n";
  }
  return "ok";
}

bool Allowed(DialogButtons buttons, DialogResult result) {
  switch (buttons) {
    case DialogButtons::kOk: return result == DialogResult::kOk;
    case DialogButtons::kOkCancel:
      return result == DialogResult::kOk || result == DialogResult::kCancel;
    case DialogButtons::kYesNo: return result == DialogResult::kYes || result == DialogResult::kNo;
    case DialogButtons::kYesNoCancel: return result != DialogResult::kOk;
  }
  return false;
}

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

}  // namespace

ConsoleWindow::ConsoleWindow(int input_fd, int output_fd)
    : output_fd_(output_fd),
      input_(input_fd),
      // Blocked from the start, so that Ctrl+C during start-up becomes a close request.
      signals_(std::make_unique<host::TerminationSignals>()) {}

ConsoleWindow::~ConsoleWindow() = default;

std::int64_t ConsoleWindow::Handle() const { return host::ProcessId(); }

void ConsoleWindow::Print(const std::string& text) {
  // A terminal that is gone leaves nothing else to do with the text.
  host::WriteToDescriptor(output_fd_, text);
}

void ConsoleWindow::MessagesChanged(const runtime::MessageList& list,
                                    const MessageListChange& change) {
  if (change.kind == MessageListChange::Kind::kAdded)
    Print(list.newest().text + "\n");
  else
    Print("+" + change.appended + "\n");
}

void ConsoleWindow::SlotChanged(int slot, const SlotView& view) {
  if (slot < 0 || slot >= 10) return;
  SlotView& shown = shown_slots_[slot];
  // The status line is what an operator without a window needs to follow.
  if (view.status != shown.status && view.status != "Status: ") {
    Print("~ " + std::string(slot == 0 ? "Source" : slot == 1 ? "Target" : "Target" + std::to_string(slot)) +
          " " + view.status + "\n");
  }
  shown = view;
}

void ConsoleWindow::Activate() { Print("*** Activated by another instance ***\n"); }

bool ConsoleWindow::ReadAnswer(std::string& line, int timeout_seconds) {
  int timeout_ms = timeout_seconds > 0 ? timeout_seconds * 1000 : -1;
  return input_.ReadLine(line, timeout_ms) == host::LineReader::Status::kLine;
}

DialogResult ConsoleWindow::ShowDialog(const Dialog& dialog) {
  std::string timeout =
      dialog.timeout_seconds > 0 ? ", closes after " + std::to_string(dialog.timeout_seconds) + " s"
                                 : "";
  if (dialog.timeout_seconds > 0 && dialog.timeout_result)
    timeout += " with " + ResultWord(*dialog.timeout_result);
  Print("=== " + dialog.title + " ===\n" + dialog.text + "\n[" + ChoicesText(dialog.buttons) +
        "] (default " + ResultWord(dialog.default_result) + timeout + ")> ");
  std::string line;
  while (ReadAnswer(line, dialog.timeout_seconds)) {
    DialogResult result;
    if (ParseAnswer(line, result) && Allowed(dialog.buttons, result)) {
      Print(ResultWord(result) + "\n");
      return result;
    }
    Print("Please answer " + ChoicesText(dialog.buttons) + "> ");
  }
  DialogResult unanswered = dialog.timeout_result.value_or(dialog.default_result);
  Print(ResultWord(unanswered) + (dialog.timeout_result ? " (no answer)\n" : " (default)\n"));
  return unanswered;
}

std::string ConsoleWindow::InputBox(const std::string& title, const std::string& prompt,
                                    const std::string& default_text) {
  Print("=== " + title + " ===\n" + prompt + "\n[text, empty line for \"" + default_text +
        "\", :cancel]> ");
  std::string line;
  if (!ReadAnswer(line, 0)) {
    Print(default_text + " (default)\n");
    return default_text;
  }
  if (line == ":cancel") return "";
  return line.empty() ? default_text : line;
}

void ConsoleWindow::HandleLine(WindowEvents& events, const std::string& line) {
  using Kind = ConsoleCommand::Kind;
  ConsoleCommand command = ParseConsoleCommand(line);
  // Shift and Alt are held while the action runs.
  held_shift_ = command.shift;
  held_alt_ = command.alt;
  switch (command.kind) {
    case Kind::kQuit:
      if (events.CloseRequested()) Close();
      break;
    case Kind::kConnect:
      if (!command.text.empty()) events.ChooserChosen(command.slot, command.text);
      events.ConnectToggled(command.slot, true);
      break;
    case Kind::kDisconnect: events.ConnectToggled(command.slot, false); break;
    case Kind::kTest: events.TestClicked(command.slot); break;
    case Kind::kResend: events.ResendClicked(command.slot); break;
    case Kind::kAdd: events.AddTargetClicked(); break;
    case Kind::kRemove: events.RemoveTargetClicked(); break;
    case Kind::kHeartbeat: events.HeartbeatClicked(); break;
    case Kind::kEscape: break;  // only a running resend looks for it
    case Kind::kUnknown: events.UnknownCommand(command.text); break;
    case Kind::kEntry: events.EntryBoxEnter(command.text); break;
  }
  held_shift_ = false;
  held_alt_ = false;
}

bool ConsoleWindow::IsKeyDown(Key key) {
  switch (key) {
    case Key::kShift: return held_shift_;
    case Key::kAlt: return held_alt_;
    case Key::kEscape:
      // A ":esc" line typed while an action runs; other lines wait for the loop.
      input_.PollAvailable();
      return input_.TakeBufferedLineEqual(":esc");
  }
  return false;
}

void ConsoleWindow::HandleInput(WindowEvents& events) {
  bool open = input_.ReadAvailable();
  std::string line;
  while (!loop_.QuitRequested() && input_.TakeBufferedLine(line)) HandleLine(events, line);
  // At the end of input the program goes on until a close request arrives by signal.
  if (!open) loop_.Unwatch(input_.fd());
}

int ConsoleWindow::Run(WindowEvents& events) {
  loop_.Watch(signals_->fd(), [this, &events] {
    if (signals_->Drain() > 0 && events.CloseRequested()) Close();
  });
  loop_.Watch(input_.fd(), [this, &events] { HandleInput(events); });
  // Lines that arrived during start-up (answers read ahead, say) are handled first.
  std::string line;
  while (!loop_.QuitRequested() && input_.TakeBufferedLine(line)) HandleLine(events, line);
  loop_.Run();
  loop_.Unwatch(signals_->fd());
  loop_.Unwatch(input_.fd());
  return 0;
}

}  // namespace ui
