/*
 * Runs the program under test as a child, with its standard input on one pipe and both standard
 * output and error on another, so a test can type lines and wait for text. Output accumulates in
 * output_, and WaitFor searches it from consumed_, which moves past each match. Successive waits
 * must therefore find their texts in order, and waiting for the same text twice needs two
 * occurrences. ReadAvailable appends at most one chunk per call and closes the output end at end
 * of stream, which ends further waiting. The destructor kills the child only while WaitForExit has
 * recorded no exit code.
 */
#include "support/program_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace testing_support {

ProgramDriver::ProgramDriver(const std::string& program, const std::vector<std::string>& arguments) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does no PATH search, so `program` must be a path to the executable.
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  input_fd_ = to_child[1];
  output_fd_ = from_child[0];
  if (rc != 0) throw std::runtime_error("spawn failed: " + program);
  // Ignoring SIGPIPE in this test process makes a write to an ended program's input fail with an
  // error instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
}

ProgramDriver::~ProgramDriver() {
  if (pid_ > 0 && exit_code_ == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_fd_ >= 0) close(input_fd_);
  if (output_fd_ >= 0) close(output_fd_);
}

void ProgramDriver::SendLine(const std::string& line) {
  std::string bytes = line + "\n";
  if (input_fd_ >= 0 && write(input_fd_, bytes.data(), bytes.size()) < 0) {
    // The program may have ended already; the test sees it in the output.
  }
}

void ProgramDriver::CloseInput() {
  if (input_fd_ >= 0) close(input_fd_);
  input_fd_ = -1;
}

void ProgramDriver::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

// A zero timeout only takes what is already waiting; a read of 0 or an error closes the descriptor
// for good.
void ProgramDriver::ReadAvailable(int timeout_ms) {
  if (output_fd_ < 0) return;
  pollfd p{output_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t n = read(output_fd_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
  } else {
    close(output_fd_);
    output_fd_ = -1;
  }
}

bool ProgramDriver::WaitFor(const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto found = output_.find(text, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // A closed output end means nothing more can arrive, so the wait gives up at once.
    if (left <= 0 || output_fd_ < 0) return false;
    ReadAvailable(static_cast<int>(left));
  }
}

bool ProgramDriver::TypePunch(const std::string& line) {
  SendLine(line);
  // Waits for the confirmation question and then the prompt after it, so the "y" answers that
  // question.
  if (!WaitFor("Confirm inserting a punch with this data:") || !WaitFor("> ")) return false;
  SendLine("y");
  return true;
}

int ProgramDriver::WaitForExit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      while (output_fd_ >= 0) ReadAvailable(100);
      // A child killed by a signal gives 128 plus its number; for example, SIGTERM (15) gives 143.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // -2 marks the child as already killed and reaped so the destructor leaves it alone, while
      // the caller sees -1.
      exit_code_ = -2;
      return -1;
    }
    ReadAvailable(50);
  }
}

const std::string& ProgramDriver::output() {
  ReadAvailable(0);
  return output_;
}

std::string StationPtyPath(ProgramDriver& station) {
  if (!station.WaitFor("PTY ") || !station.WaitFor("\n")) return {};
  const std::string& output = station.output();
  // find searches from the start of the output, so this takes the first "PTY " line; for "PTY
  // /dev/pts/3\n", it returns "/dev/pts/3".
  const std::size_t start = output.find("PTY ") + 4;
  return output.substr(start, output.find('\n', start) - start);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search restarts one character after each hit, so overlaps count: CountOf("aaa", "aa") is
  // 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void QuitConfirmed(ProgramDriver& program) {
  program.SendLine(":quit");
  // ASSERT_TRUE returns from this function on failure, so no "y" is sent and no exit is awaited.
  ASSERT_TRUE(program.WaitFor("Do you really wish to quit?")) << program.output();
  program.SendLine("y");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
}

}  // namespace testing_support
