#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace host {

// Reads lines from a descriptor (standard input of the console front end), keeping what
// has arrived beyond the current line for the next read. A line longer than the limit is
// not kept: its bytes are dropped as they arrive and the line comes out refused, with its
// length, in its place among the others.
class LineReader {
 public:
  static constexpr std::size_t kDefaultMaxLine = 64 * 1024;

  enum class Status { kLine, kTimeout, kEndOfInput, kInterrupted };
  struct Line {
    std::string text;
    // Not 0: the line was longer than the limit and is refused; its length in bytes
    // (without the line end). `text` is empty then.
    std::size_t refused_length = 0;
    bool refused() const { return refused_length != 0; }
  };

  explicit LineReader(int fd, std::size_t max_line = kDefaultMaxLine)
      : fd_(fd), max_line_(max_line) {}
  int fd() const { return fd_; }
  std::size_t max_line() const { return max_line_; }

  // Takes a complete line already buffered, without reading.
  bool TakeBufferedLine(Line& line);
  // Removes the first complete buffered line equal to `text`; false when there is none.
  bool TakeBufferedLineEqual(std::string_view text);
  // Reads what is waiting without blocking.
  void PollAvailable();
  // Reads what is waiting (call when the descriptor is readable). Returns false at end of input.
  bool ReadAvailable();
  // Waits up to `timeout_ms` (-1: without limit) for one line. When `interrupt_fd` is given
  // and becomes readable first, returns kInterrupted without reading it.
  Status ReadLine(Line& line, int timeout_ms, int interrupt_fd = -1);
  bool AtEnd() const { return at_end_; }

 private:
  // Files the bytes that arrived into complete lines and the unfinished rest.
  void Take(std::string_view bytes);
  // Ends the unfinished line (its line end arrived, or the input ended).
  void FinishPartial();

  int fd_;
  std::size_t max_line_;
  std::deque<Line> lines_;
  std::string partial_;
  // The unfinished line is over the limit: its bytes are counted, not kept.
  std::size_t skipped_ = 0;
  bool at_end_ = false;
};

}  // namespace host
