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
  // Drops the jobs not yet started and waits for the one running (unless abandoned).
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void Post(std::function<void()> job, std::function<void()> done);
  // Readable while finished jobs wait for RunFinished().
  int fd() const;
  // Runs the `done` of every finished job, in order.
  void RunFinished();
  // Blocks until a job has finished (its `done` waits for RunFinished) or `milliseconds`
  // have passed, for a loop that has ended.
  void WaitFinished(int milliseconds);
  // Jobs posted whose `done` has not run yet (waiting, running, or finished).
  std::size_t Pending() const;
  // Gives up the job running (a call that does not return): the destructor then drops the
  // jobs waiting and leaves the running one to the thread, which ends when it returns; its
  // `done` never runs. What the job uses must stay alive without this object.
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace host
