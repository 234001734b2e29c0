#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Work that may block (a database call) done on a thread of its own, so that the message
// loop never waits for it. Jobs run one after the other in the order they were posted; each
// job's `done` runs afterwards on the loop's thread, when the loop sees fd() readable and
// calls RunFinished().
namespace host {

class WorkerThread {
 public:
  WorkerThread();
  // Drops the jobs not yet started and waits for the one running.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Post(std::function<void()> job, std::function<void()> done);
  // Readable while finished jobs wait for RunFinished().
  int fd() const;
  // Runs the `done` of every finished job, in order.
  void RunFinished();
  // Waits up to `timeout_ms` for a finished job whose `done` has not run; whether there is.
  bool WaitFinished(int timeout_ms);
  // Jobs posted whose `done` has not run yet (waiting, running, or finished).
  std::size_t Pending() const;
  // Gives up on the job running (a call that never comes back): the jobs not yet started
  // are dropped, no `done` runs any more, and the thread is left to end on its own, keeping
  // `keep` (what the running job uses) alive until then. fd() is closed then, not before.
  // Afterwards the object holds nothing; only its destruction is left.
  void Abandon(std::shared_ptr<void> keep);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
};

}  // namespace host
