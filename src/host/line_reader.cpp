#include "host/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace host {

void LineReader::FinishPartial() {
  Line line;
  if (skipped_ > 0) {
    line.refused_length = skipped_;
  } else {
    line.text = std::move(partial_);
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  }
  lines_.push_back(std::move(line));
  partial_.clear();
  skipped_ = 0;
}

void LineReader::Take(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (skipped_ > 0) {
      skipped_ += piece.size();
    } else if (partial_.size() + piece.size() > max_line_) {
      // Over the limit: nothing of it is kept, only its length.
      skipped_ = partial_.size() + piece.size();
      partial_.clear();
    } else {
      partial_.append(piece);
    }
    if (end == std::string_view::npos) return;
    FinishPartial();
    bytes.remove_prefix(end + 1);
  }
}

bool LineReader::TakeBufferedLine(Line& line) {
  if (lines_.empty()) {
    // At end of input an unterminated last line still counts.
    if (!at_end_ || (partial_.empty() && skipped_ == 0)) return false;
    FinishPartial();
  }
  line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

bool LineReader::TakeBufferedLineEqual(std::string_view text) {
  auto found = std::find_if(lines_.begin(), lines_.end(),
                            [text](const Line& line) { return !line.refused() && line.text == text; });
  if (found == lines_.end()) return false;
  lines_.erase(found);
  return true;
}

void LineReader::PollAvailable() {
  pollfd p{fd_, POLLIN, 0};
  if (!at_end_ && ::poll(&p, 1, 0) > 0) ReadAvailable();
}

bool LineReader::ReadAvailable() {
  if (at_end_) return false;
  char chunk[65536];
  ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    Take(std::string_view(chunk, static_cast<std::size_t>(n)));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  at_end_ = true;
  return false;
}

LineReader::Status LineReader::ReadLine(Line& line, int timeout_ms, int interrupt_fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (TakeBufferedLine(line)) return Status::kLine;
    if (at_end_) return Status::kEndOfInput;
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return Status::kTimeout;
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
    int ready = ::poll(fds, interrupt_fd >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) at_end_ = true;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) ReadAvailable();
    if (interrupt_fd >= 0 && fds[1].revents != 0) return Status::kInterrupted;
  }
}

}  // namespace host
