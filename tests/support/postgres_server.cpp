/*
 * Runs postgres_server.py under python3 as a child and talks to it in lines: commands go to its
 * standard input over a Unix socket pair, and answers come back through a pipe from its standard
 * output. The constructor waits for the first line, where "READY " makes the server available and
 * carries its port and connection string, while "UNAVAILABLE " or anything else leaves it
 * unavailable with reason_ set. Restart, Stop and Start all go through Command, which refuses
 * until the server has become available. ReadLine keeps bytes after the first newline in buffered_
 * for the next call.
 */
#include "support/postgres_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

// initdb and the first start take a second or two; a loaded machine may need far more.
constexpr int kStartTimeoutMs = 60000;
// Bounds each command's answer and each of the destructor's waits, so teardown can take up to
// twice this before SIGKILL.
constexpr int kCommandTimeoutMs = 40000;

// Reaps the child when it has exited, checking every 20 ms; the do-while checks once even when the
// timeout is already zero.
bool WaitExited(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

PostgresServer::PostgresServer(const std::string& script) {
  // Commands go over a socket so that writing to a script that has ended fails instead of
  // raising SIGPIPE.
  int in[2];
  int out[2];
  // in[0] becomes the child's standard input and in[1] stays here; a socket rather than a pipe
  // lets send with MSG_NOSIGNAL report an ended script.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    reason_ = "socketpair failed";
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    reason_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> argv = {"python3", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  // pid_ goes back to -1 so the destructor waits for no process; the descriptors stay set and are
  // closed there.
  if (rc != 0) {
    pid_ = -1;
    reason_ = "cannot start python3 " + script;
    return;
  }
  std::string line = ReadLine(kStartTimeoutMs);
  // rfind with position 0 is a starts-with test; for "UNAVAILABLE no initdb", substr(12) leaves
  // "no initdb".
  if (line.rfind("READY ", 0) == 0) {
    TakeReady(line);
    available_ = true;
  } else if (line.rfind("UNAVAILABLE ", 0) == 0) {
    reason_ = "PostgreSQL not available: " + line.substr(12);
  } else {
    reason_ = line.empty() ? "the PostgreSQL script said nothing" : "the PostgreSQL script said: " + line;
  }
}

PostgresServer::~PostgresServer() {
  if (to_child_ >= 0) {
    // sizeof kQuit - 1 leaves out the terminating NUL, so exactly "quit\n" is sent.
    static const char kQuit[] = "quit\n";
    [[maybe_unused]] ssize_t sent = ::send(to_child_, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL);
    ::close(to_child_);
  }
  // A child that ends within the first wait is reaped by WaitExited itself, so only the SIGKILL
  // path calls waitpid again.
  if (pid_ > 0 && !WaitExited(pid_, kCommandTimeoutMs)) {
    // SIGTERM still lets the script stop the server and remove its folder.
    ::kill(pid_, SIGTERM);
    if (!WaitExited(pid_, kCommandTimeoutMs)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (from_child_ >= 0) ::close(from_child_);
}

bool PostgresServer::Restart() { return Command("restart", "READY "); }
bool PostgresServer::Stop() { return Command("stop", "STOPPED"); }
bool PostgresServer::Start() { return Command("start", "READY "); }

bool PostgresServer::Command(const std::string& command, const std::string& expected) {
  if (!available_) return false;
  std::string line = command + "\n";
  // A partial send counts as failure too, as does an unavailable server, checked before anything
  // is sent.
  if (::send(to_child_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    reason_ = "the PostgreSQL script has ended";
    return false;
  }
  std::string answer = ReadLine(kCommandTimeoutMs);
  if (answer.rfind(expected, 0) != 0) {
    reason_ = command + ": " + (answer.empty() ? "no answer" : answer);
    return false;
  }
  // Only answers that start with "READY " carry port and dsn, so port_ and dsn_ follow the latest
  // such line.
  if (expected == "READY ") TakeReady(answer);
  return true;
}

std::string PostgresServer::ReadLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    // When poll times out, the loop comes back here, finds no time left and returns "".
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{from_child_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    ssize_t got = ::read(from_child_, chunk, sizeof chunk);
    // End of stream or a read error gives "", and any partial line stays in buffered_.
    if (got <= 0) return "";
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

void PostgresServer::TakeReady(const std::string& line) {
  // "READY port=<port> dsn=<connection string to the end of the line>"
  auto port_at = line.find("port=");
  auto dsn_at = line.find(" dsn=");
  // For "READY port=5433 dsn=host=localhost port=5433", the first "port=" is found, atoi reads
  // 5433 up to the space, and dsn_ becomes everything after " dsn=".
  if (port_at != std::string::npos) port_ = std::atoi(line.c_str() + port_at + 5);
  if (dsn_at != std::string::npos) dsn_ = line.substr(dsn_at + 5);
}

}  // namespace testing_support
