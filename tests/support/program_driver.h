#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// Runs the built program with pipes on its standard input and output, for app tests.
class ProgramDriver {
 public:
  ProgramDriver(const std::string& program, const std::vector<std::string>& arguments);
  ~ProgramDriver();
  ProgramDriver(const ProgramDriver&) = delete;
  ProgramDriver& operator=(const ProgramDriver&) = delete;

  // Types one line on the program's standard input.
  void SendLine(const std::string& line);
  void CloseInput();
  void Signal(int signal_number);
  // Waits until the output contains `text` (after what earlier waits consumed);
  // false at the time-out.
  bool WaitFor(const std::string& text, int timeout_ms = 10000);
  // Types a manual punch ("#123456,31,10:07:03") and confirms it when the program asks;
  // false when it did not ask.
  bool TypePunch(const std::string& line);
  // Waits for the program to end; returns its exit code, or -1 at the time-out (it is
  // killed then), or 128 + the signal that ended it.
  int WaitForExit(int timeout_ms = 10000);
  // Everything the program printed so far.
  const std::string& output();

 private:
  void ReadAvailable(int timeout_ms);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::string output_;
  std::size_t consumed_ = 0;
  int exit_code_ = -1;
};

// The far end of the station simulator's pseudo-terminal, from its first line
// ("PTY /dev/pts/7"); "" when it printed none in time.
std::string StationPtyPath(ProgramDriver& station);

// How often `part` occurs in `text` (overlapping occurrences counted).
std::size_t CountOf(const std::string& text, const std::string& part);

// Quits the program with ":quit", answers the question that a connected port asks with "y",
// and expects a clean exit (a test failure otherwise).
void QuitConfirmed(ProgramDriver& program);

}  // namespace testing_support
