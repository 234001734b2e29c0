#pragma once

#include <memory>
#include <string>

#include "host/line_reader.h"
#include "host/poll_loop.h"
#include "ui/window.h"

namespace ui {

// The window of the headless program: the message list is printed as it grows, dialogs
// are asked on the terminal, and each line read from standard input is one operator action.
// ":quit", SIGINT and SIGTERM are close requests.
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
  void PlayTone(int frequency_hz, int duration_ms) override {}
  void Flash(bool until_foreground) override {}
  // No window of ours can hold the keyboard focus: keystroke targets type into others.
  bool IsForeground() const override { return false; }
  void Activate() override;
  void SlotChanged(int slot, const SlotView& view) override;
  void HeartbeatChanged(const HeartbeatView& view) override {}
  bool IsKeyDown(Key key) override;

  void WatchReadable(int fd, std::function<void()> ready) override { loop_.Watch(fd, ready); }
  void Unwatch(int fd) override { loop_.Unwatch(fd); }
  int StartTimer(int interval_ms, std::function<void()> tick) override {
    return loop_.AddTimer(interval_ms, std::move(tick));
  }
  void StopTimer(int id) override { loop_.RemoveTimer(id); }
  int Run(WindowEvents& events) override;
  void Close() override { loop_.Quit(); }

 private:
  void Print(const std::string& text);
  // Reads one answer line; false at the time-out or the end of input.
  bool ReadAnswer(std::string& line, int timeout_seconds);
  void HandleInput(WindowEvents& events);
  void HandleLine(WindowEvents& events, const std::string& line);

  int output_fd_;
  std::string title_ = "Zeb_Duvuv";
  std::string clipboard_;
  bool held_shift_ = false;
  bool held_alt_ = false;
  SlotView shown_slots_[10];
  host::LineReader input_;
  host::PollLoop loop_;
  std::unique_ptr<host::TerminationSignals> signals_;
};

}  // namespace ui
