#include "host/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace host {

bool LineReader::TakeBufferedLine(std::string& line) {
  auto end = buffer_.find('\n');
  if (end == std::string::npos) {
    // At end of input an unterminated last line still counts.
    if (!at_end_ || buffer_.empty()) return false;
    end = buffer_.size();
  }
  line = buffer_.substr(0, end);
  buffer_.erase(0, end == buffer_.size() ? end : end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool LineReader::TakeBufferedLineEqual(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = buffer_.find('\n', start);
    if (end == std::string::npos) return false;
    std::string_view line(buffer_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == text) {
      buffer_.erase(start, end + 1 - start);
      return true;
    }
    start = end + 1;
  }
}

void LineReader::PollAvailable() {
  pollfd p{fd_, POLLIN, 0};
  if (!at_end_ && ::poll(&p, 1, 0) > 0) ReadAvailable();
}

bool LineReader::ReadAvailable() {
  if (at_end_) return false;
  char chunk[4096];
  ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  at_end_ = true;
  return false;
}

LineReader::Status LineReader::ReadLine(std::string& line, int timeout_ms) {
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
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready > 0) ReadAvailable();
    if (ready < 0 && errno != EINTR) at_end_ = true;
  }
}

}  // namespace host
