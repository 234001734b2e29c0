#pragma once

#include <string>
#include <string_view>

namespace host {

// Reads lines from a descriptor (standard input of the console front end), keeping what
// has arrived beyond the current line for the next read.
class LineReader {
 public:
  enum class Status { kLine, kTimeout, kEndOfInput };
  explicit LineReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Takes a complete line already buffered, without reading.
  bool TakeBufferedLine(std::string& line);
  // Removes the first complete buffered line equal to `text`; false when there is none.
  bool TakeBufferedLineEqual(std::string_view text);
  // Reads what is waiting without blocking.
  void PollAvailable();
  // Reads what is waiting (call when the descriptor is readable). Returns false at end of input.
  bool ReadAvailable();
  // Waits up to `timeout_ms` (-1: without limit) for one line.
  Status ReadLine(std::string& line, int timeout_ms);
  bool AtEnd() const { return at_end_; }

 private:
  int fd_;
  std::string buffer_;
  bool at_end_ = false;
};

}  // namespace host
