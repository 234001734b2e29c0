#include "host/worker_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace host {

struct WorkerThread::State {
  struct Job {
    std::function<void()> job;
    std::function<void()> done;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> waiting;
  std::deque<std::function<void()>> finished;
  bool stopping = false;
  std::size_t pending = 0;  // touched on the loop's thread only
  int fd = -1;
  std::thread thread;
  std::shared_ptr<void> keep;  // what an abandoned job uses, freed with the state

  ~State() {
    if (fd >= 0) close(fd);
  }

  void Work() {
    for (;;) {
      Job next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping) return;
        next = std::move(waiting.front());
        waiting.pop_front();
      }
      if (next.job) next.job();
      {
        std::lock_guard lock(mutex);
        finished.push_back(std::move(next.done));
      }
      wake.notify_all();  // WaitFinished
      const std::uint64_t one = 1;
      // The counter only fails to grow at its maximum, long after the loop has woken.
      [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
    }
  }
};

WorkerThread::WorkerThread() : state_(std::make_shared<State>()) {
  state_->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread holds the state too: an abandoned thread frees it when it ends.
  state_->thread = std::thread([state = state_] { state->Work(); });
}

WorkerThread::~WorkerThread() {
  if (!state_) return;  // abandoned
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->waiting.clear();
  }
  state_->wake.notify_one();
  state_->thread.join();
}

void WorkerThread::Abandon(std::shared_ptr<void> keep) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->waiting.clear();
    state_->keep = std::move(keep);
  }
  state_->wake.notify_one();
  state_->thread.detach();
  state_.reset();
}

void WorkerThread::Post(std::function<void()> job, std::function<void()> done) {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back({std::move(job), std::move(done)});
  }
  ++state_->pending;
  state_->wake.notify_one();
}

int WorkerThread::fd() const {
  return state_->fd;
}

void WorkerThread::RunFinished() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t got = read(state_->fd, &count, sizeof count);
  std::deque<std::function<void()>> finished;
  {
    std::lock_guard lock(state_->mutex);
    finished.swap(state_->finished);
  }
  for (auto& done : finished) {
    --state_->pending;
    if (done) done();
  }
}

bool WorkerThread::WaitFinished(int timeout_ms) {
  std::unique_lock lock(state_->mutex);
  return state_->wake.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this] { return !state_->finished.empty(); });
}

std::size_t WorkerThread::Pending() const {
  return state_->pending;
}

}  // namespace host
