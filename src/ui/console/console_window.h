#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/line_reader.h"
#include "host/poll_loop.h"
#include "ui/console/console_command.h"
#include "ui/signal_close.h"
#include "ui/window.h"

namespace ui {

// The window of the headless program: the message list is printed as it grows, dialogs
// are asked on the terminal, and each line read from standard input is one operator action.
//
// Close requests: ":quit" and SIGINT ask the engine (which confirms while the source is
// connected). SIGTERM, and SIGINT again while that confirmation is open, close without
// asking. A signal is noticed while a dialog or input box waits and while an action polls
// the Esc key: the dialog takes its time-out answer (the close confirmation: Yes), the input
// box is cancelled, the action stops as at Esc, and the close follows once control is back
// in the loop.
class ConsoleWindow : public Window {
 public:
  ConsoleWindow(int input_fd, int output_fd);
  ~ConsoleWindow() override;

  void SetTitle(const std::string& title) override { title_ = title; }
  std::string Title() const override { return title_; }
  std::int64_t Handle() const override;
  void MessagesChanged(const runtime::MessageList& list, const MessageListChange& change) override;
  DialogResult ShowDialog(const Dialog& dialog) override;
  std::string InputBox(const std::string& title, const std::string& prompt,
                       const std::string& default_text) override;
  void SetClipboardText(const std::string& text) override { clipboard_ = text; }
  // A bell on a terminal (the punch beep, the error tone); nothing into a pipe or file.
  void PlayTone(int frequency_hz, int duration_ms) override;
  void Flash(bool until_foreground) override {}
  // No window of ours can hold the keyboard focus: keystroke targets type into others.
  bool IsForeground() const override { return false; }
  void Activate() override;
  void SlotChanged(int slot, const SlotView& view) override;
  void HeartbeatChanged(const HeartbeatView& view) override {}
  // Kept for ":requery", which prints the lists of the shown slots.
  void ChooserListChanged(int slot, const ChooserList& list) override;
  void ChipViewChanged(const ChipViewState& view, const ChipViewChange& change) override;
  // Prints the entries that are new or changed other than in their time; kept for ":panel".
  void RadioPanelChanged(const std::vector<RadioPanelLine>& lines) override;
  bool IsKeyDown(Key key) override;
  // The entry box is answered by the next line that is no command: its text and Enter, an
  // empty line the box's text as shown; ":esc" closes it without Enter. Keys wait until it
  // is closed.
  void ShowEntryBox(const EntryBox& box) override;
  bool EntryBoxShown() const override { return entry_box_.has_value(); }

  void WatchReadable(int fd, std::function<void()> ready) override { loop_.Watch(fd, ready); }
  void Unwatch(int fd) override { loop_.Unwatch(fd); }
  int StartTimer(int interval_ms, std::function<void()> tick) override {
    return loop_.AddTimer(interval_ms, std::move(tick));
  }
  void StopTimer(int id) override { loop_.RemoveTimer(id); }
  int Run(WindowEvents& events) override;
  void Close() override { loop_.Quit(); }

 private:
  using Line = host::LineReader::Line;

  void Print(const std::string& text);
  // Each shown slot's chooser entries, the selected one marked.
  void PrintChoosers();
  // Reads one answer line; kInterrupted when a signal came first.
  host::LineReader::Status ReadAnswer(Line& line, int timeout_ms);
  void HandleInput(WindowEvents& events);
  void HandleBufferedLines(WindowEvents& events);
  void HandleLine(WindowEvents& events, const Line& line);
  void PressKey(WindowEvents& events, const ConsoleCommand& command);
  void EnterLine(WindowEvents& events, const std::string& text);
  // In the loop: makes the close request a SIGINT left, or closes.
  void ActOnSignals(WindowEvents& events);
  void ActOnSignalsLater();
  // Asks the engine to close; true when the window is to close.
  bool RequestClose(WindowEvents& events, bool by_signal);
  // Waits at the end of input until the dialog's time-out for a signal; true when one came.
  bool WaitForSignal(int timeout_ms);

  int output_fd_;
  bool terminal_;
  std::string title_ = "Zeb_Duvuv";
  std::string clipboard_;
  std::vector<RadioPanelLine> panel_;
  bool held_shift_ = false;
  bool held_alt_ = false;
  std::optional<EntryBox> entry_box_;
  SlotView shown_slots_[10];
  ChooserList choosers_[10];
  host::LineReader input_;
  host::PollLoop loop_;
  std::unique_ptr<host::TerminationSignals> signals_;
  WindowEvents* events_ = nullptr;
  int signal_timer_ = 0;
  SignalClose closing_;
  bool close_request_by_signal_ = false;
};

}  // namespace ui
