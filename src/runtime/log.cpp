#include "runtime/log.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/date.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace runtime {
namespace {

constexpr double kErrorToneSpacingSeconds = 5;

// "yyyy-mm-dd hh:nn:ss.zzz | ": the second and its milliseconds from one reading of the
// clock, so that the stamps of consecutive lines never run backwards.
std::string TimeStamp(double now) {
  double seconds = std::floor(now * host::kSecondsPerDay + 1e-4);
  double whole_second = seconds / host::kSecondsPerDay;
  long long milliseconds = std::llround((now - whole_second) * host::kSecondsPerDay * 1000) % 1000;
  if (milliseconds < 0) milliseconds = 0;
  return fmt::format("{}.{:03} | ", host::FormatYmdHms(whole_second), milliseconds);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

Log::Log(host::Clock& clock, ui::Window& window, const AppPaths& paths)
    : clock_(clock), window_(window), paths_(paths) {}

void Log::LogMessage(std::string_view text, bool show, std::uint32_t colour) {
  std::string stamp = TimeStamp(clock_.Now());
  if (colour == colour::kWarning || colour == colour::kError) show = true;

  bool continuation = !text.empty() && text.front() == '+';
  std::string message;
  if (continuation) {
    message = std::string(text.substr(1));
  } else {
    message = ReplaceAll(text, "\r", "");
    message = ReplaceAll(message, "\n\n", "\n");
    message = TrimControl(message);
  }

  for (std::string_view part : SplitLines(message)) {
    std::string line = continuation ? std::string(part) : stamp + std::string(part);
    if (show) {
      ui::MessageListChange change;
      // A shown line is cut in the file where the list cuts its entry.
      if (continuation && messages_.size() > 0) {
        change.kind = ui::MessageListChange::Kind::kExtended;
        const std::string before = messages_.newest().text;
        messages_.Extend(line, colour);
        const std::string& after = messages_.newest().text;
        if (after.compare(0, before.size(), before) == 0)
          line = after.substr(before.size());
        else
          line = after == before ? "" : "...";
        change.appended = line;
      } else {
        std::string entry = stamp.substr(11, 8) + (line.size() > 23 ? line.substr(23) : "");
        change.oldest_dropped = messages_.Add(std::move(entry), colour);
        if (!continuation) line = stamp.substr(0, 23) + messages_.newest().text.substr(8);
      }
      window_.MessagesChanged(messages_, change);
    }
    WriteLine(line, continuation);
  }

  if (colour == colour::kError) {
    SoundErrorTone();
    window_.Flash(!window_.IsForeground());
  }
}

void Log::SoundErrorTone() {
  double timer = clock_.Timer();
  if (has_tone_time_ && std::fabs(timer - last_tone_timer_) <= kErrorToneSpacingSeconds) return;
  window_.PlayTone(2500, 1000);
  last_tone_timer_ = timer;
  has_tone_time_ = true;
}

void Log::WriteLine(std::string_view line, bool continuation) {
  if (in_memory_) {
    if (continuation && memory_.size() >= 2) memory_.resize(memory_.size() - 2);
    memory_.append(line).append("\r\n");
    return;
  }
  if (!file_.IsOpen()) {
    if (opened_once_) {
      // Closed at shutdown, or never writable: reopen once without a new separator.
      if (!path_.empty() && !closed_for_good_ && file_.Open(path_) != 0) closed_for_good_ = true;
    } else {
      OpenFile();
    }
    if (!file_.IsOpen()) return;
  }
  std::string bytes = std::string(line) + "\r\n";
  if (continuation && file_.Size() >= 2)
    file_.OverwriteTail(2, bytes);
  else
    file_.Append(bytes);
}

void Log::OpenFile() {
  opened_once_ = true;
  path_ = paths_.program_folder + host::FormatYmd(clock_.Now()) + " " + paths_.exe_name + ".log";
  if (OpenAndSeparate()) return;

  // The program folder is not writable: fall back once to the temporary folder.
  file_.Close();
  path_ = host::TemporaryFolder() + "/" + paths_.exe_name + ".log";
  if (!OpenAndSeparate()) {
    file_.Close();
    closed_for_good_ = true;
  }
  LogMessage("WARNING: Writable access to program folder was denied!\n"
             "Therefore, no program settings can be stored. The log-file is located here:\n"
             "LogFile=" + path_,
             true, colour::kWarning);
}

bool Log::OpenAndSeparate() {
  if (file_.Open(path_) != 0) return false;
  if (file_.Size() > 0 && file_.Append("\r\n") != 0) return false;
  return file_.Append(std::string(75, '-') + "\r\n") == 0;
}

void Log::ClearMessages() {
  messages_.Clear();
  ui::MessageListChange change;
  change.kind = ui::MessageListChange::Kind::kCleared;
  window_.MessagesChanged(messages_, change);
}

void Log::Close() { file_.Close(); }

}  // namespace runtime
