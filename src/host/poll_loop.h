#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace host {

// A single-threaded loop over file descriptors and interval timers (poll(2)).
// Handlers run one at a time; a timer never fires inside its own handler.
class PollLoop {
 public:
  using Handler = std::function<void()>;

  void Watch(int fd, Handler ready);
  void Unwatch(int fd);
  // Returns an id for RemoveTimer.
  int AddTimer(int interval_ms, Handler tick);
  void RemoveTimer(int id);

  // Waits up to `max_wait_ms` (-1: until something happens) and runs what is due.
  void RunOnce(int max_wait_ms);
  // Runs until Quit().
  void Run();
  void Quit() { quit_ = true; }
  bool QuitRequested() const { return quit_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Watcher {
    int fd;
    Handler ready;
  };
  struct Timer {
    int id;
    int interval_ms;
    TimePoint due;
    Handler tick;
    bool running = false;
  };
  std::vector<Watcher> watchers_;
  std::vector<Timer> timers_;
  int next_timer_id_ = 1;
  bool quit_ = false;
};

// Turns SIGINT and SIGTERM into a readable descriptor (signalfd); the signals are
// blocked for the process while it exists.
class TerminationSignals {
 public:
  enum class Signal {
    kNone,
    kInterrupt,  // SIGINT: Ctrl+C, the operator's close request
    kTerminate,  // SIGTERM: a service manager or a script ends the program
  };

  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
  int fd() const { return fd_; }
  // Consumes the oldest pending signal; kNone when there is none.
  Signal Take();
  // Waits up to `timeout_ms` for a signal, without consuming it; true when one is pending.
  bool Wait(int timeout_ms);
  // "SIGINT", "SIGTERM".
  static const char* Name(Signal signal);

 private:
  int fd_ = -1;
};

}  // namespace host
