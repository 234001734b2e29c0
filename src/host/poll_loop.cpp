#include "host/poll_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

void PollLoop::Watch(int fd, Handler ready) {
  Unwatch(fd);
  watchers_.push_back({fd, std::move(ready)});
}

void PollLoop::Unwatch(int fd) {
  std::erase_if(watchers_, [fd](const Watcher& w) { return w.fd == fd; });
}

int PollLoop::AddTimer(int interval_ms, Handler tick) {
  int id = next_timer_id_++;
  auto now = std::chrono::steady_clock::now();
  timers_.push_back({id, interval_ms, now + std::chrono::milliseconds(interval_ms), std::move(tick)});
  return id;
}

void PollLoop::RemoveTimer(int id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

void PollLoop::RunOnce(int max_wait_ms) {
  auto now = std::chrono::steady_clock::now();
  int wait = max_wait_ms;
  for (const auto& timer : timers_) {
    // Rounded up: a wait cut to 0 ms would spin until the timer is due.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
    int left_ms = static_cast<int>(std::max<long long>(0, left));
    if (wait < 0 || left_ms < wait) wait = left_ms;
  }
  std::vector<pollfd> fds;
  fds.reserve(watchers_.size());
  for (const auto& w : watchers_) fds.push_back({w.fd, POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), wait);
  if (ready < 0 && errno != EINTR) return;
  for (const auto& p : fds) {
    if (quit_) return;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // The handler may change the watch list: look the descriptor up again.
    auto it = std::find_if(watchers_.begin(), watchers_.end(),
                           [&](const Watcher& w) { return w.fd == p.fd; });
    if (it == watchers_.end()) continue;
    Handler handler = it->ready;
    handler();
  }
  now = std::chrono::steady_clock::now();
  std::vector<int> due;
  for (const auto& t : timers_)
    if (t.due <= now) due.push_back(t.id);
  for (int id : due) {
    if (quit_) return;
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end() || it->running) continue;
    it->due = now + std::chrono::milliseconds(it->interval_ms);
    it->running = true;
    Handler tick = it->tick;
    tick();
    it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it != timers_.end()) it->running = false;
  }
}

void PollLoop::Run() {
  while (!quit_) RunOnce(-1);
}

TerminationSignals::TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

TerminationSignals::~TerminationSignals() {
  // Signals still pending would end the process with their default action once unblocked.
  while (Take() != Signal::kNone) {
  }
  if (fd_ >= 0) ::close(fd_);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::Signal TerminationSignals::Take() {
  signalfd_siginfo info{};
  if (fd_ < 0 || ::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
    return Signal::kNone;
  return info.ssi_signo == SIGTERM ? Signal::kTerminate : Signal::kInterrupt;
}

bool TerminationSignals::Wait(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

const char* TerminationSignals::Name(Signal signal) {
  switch (signal) {
    case Signal::kInterrupt: return "SIGINT";
    case Signal::kTerminate: return "SIGTERM";
    case Signal::kNone: break;
  }
  return "";
}

}  // namespace host
