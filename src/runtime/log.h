#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/files.h"
#include "runtime/app_paths.h"
#include "runtime/message_list.h"

namespace ui {
class Window;
}

namespace runtime {

// The single log operation and the message list behind it. Every message goes to the
// daily log file (opened at the first message, kept open for the run); messages meant for
// the operator also go to the message list. Errors sound a tone (at most every 5 s) and
// flash the window.
class Log {
 public:
  Log(host::Clock& clock, ui::Window& window, const AppPaths& paths);

  // `show` puts the message into the list; warnings and errors are always shown.
  // A text beginning with "+" continues the previous message.
  void LogMessage(std::string_view text, bool show, std::uint32_t colour);
  void LogMessage(std::string_view text) { LogMessage(text, true, colour::kNormal); }

  const MessageList& messages() const { return messages_; }
  MessageList& messages() { return messages_; }
  // Empties the message list and tells the window; the log file keeps its lines.
  void ClearMessages();
  // The log file's path ("" before the first message).
  const std::string& path() const { return path_; }
  // Closes the file; a later message opens it again (without a new separator).
  void Close();

  // Keeps the log's lines in memory instead of a file (for fuzzing, where a file per input
  // costs more than the work under test). Set before the first message.
  void KeepInMemory() { in_memory_ = true; }
  // The lines kept in memory, as the file would hold them.
  const std::string& memory() const { return memory_; }

 private:
  void OpenFile();
  bool OpenAndSeparate();
  void WriteLine(std::string_view line, bool continuation);
  void SoundErrorTone();

  host::Clock& clock_;
  ui::Window& window_;
  const AppPaths& paths_;
  MessageList messages_;
  host::AppendFile file_;
  std::string path_;
  bool opened_once_ = false;
  bool closed_for_good_ = false;
  bool in_memory_ = false;
  std::string memory_;
  bool has_tone_time_ = false;
  double last_tone_timer_ = 0;
};

}  // namespace runtime
