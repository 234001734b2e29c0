#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/message_list.h"

// The operator's side of the program. The engine reaches the operator only through this
// interface; the Qt window, the console front end and the tests' scripted window implement it.
// This header is the one part of ui/ that the layers below may include.
namespace ui {

enum class DialogButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class DialogIcon { kNone, kInformation, kQuestion, kWarning, kError };
enum class DialogResult { kOk, kCancel, kYes, kNo };

struct Dialog {
  std::string title;
  std::string text;
  DialogButtons buttons = DialogButtons::kOk;
  DialogIcon icon = DialogIcon::kNone;
  // The answer taken at the time-out (and at the end of the console's input).
  DialogResult default_result = DialogResult::kOk;
  // 0: the dialog waits for the operator.
  int timeout_seconds = 0;
};

// What changed in the message list, for the view to show.
struct MessageListChange {
  enum class Kind { kAdded, kExtended } kind = Kind::kAdded;
  bool oldest_dropped = false;
  // For kExtended: the text appended to the newest entry.
  std::string appended;
};

// Events the front end hands to the engine.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The operator (or a signal) asks to close; false keeps the window open.
  virtual bool CloseRequested() = 0;
  // One line the operator typed into the console that is not a window command.
  virtual void OperatorLine(const std::string& line) {}
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  // An identifier of this window ("hWnd"), unique while it runs.
  virtual std::int64_t Handle() const = 0;

  // The message list changed: `list.newest()` is the entry added or extended.
  virtual void MessagesChanged(const runtime::MessageList& list,
                               const MessageListChange& change) = 0;

  virtual DialogResult ShowDialog(const Dialog& dialog) = 0;
  // An input box: the operator's text, or "" for Cancel.
  virtual std::string InputBox(const std::string& title, const std::string& prompt,
                               const std::string& default_text) = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual void PlayTone(int frequency_hz, int duration_ms) = 0;
  // Flashes caption and task button: three times, or until the window comes to the front.
  virtual void Flash(bool until_foreground) = 0;
  virtual bool IsForeground() const = 0;
  // Restores the window and brings it to the front.
  virtual void Activate() = 0;

  // The message loop: handlers for descriptors and timers, run one at a time.
  virtual void WatchReadable(int fd, std::function<void()> ready) = 0;
  virtual void Unwatch(int fd) = 0;
  virtual int StartTimer(int interval_ms, std::function<void()> tick) = 0;
  virtual void StopTimer(int id) = 0;
  // Runs the loop until Close(); returns the process exit code.
  virtual int Run(WindowEvents& events) = 0;
  virtual void Close() = 0;
};

}  // namespace ui
