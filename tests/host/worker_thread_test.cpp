#include "host/worker_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(WorkerThread, JobsRunInOrderOffTheCallerAndDoneOnlyFromRunFinished) {
  host::WorkerThread worker;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::thread::id> job_threads;
  std::vector<int> done;
  const auto caller = std::this_thread::get_id();
  for (int n = 0; n < 3; ++n) {
    worker.Post(
        [&, n] {
          if (n == 0) opened.wait();
          std::lock_guard lock(mutex);
          ran.push_back(n);
          job_threads.push_back(std::this_thread::get_id());
        },
        [&, n] {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          done.push_back(n);
        });
  }
  EXPECT_EQ(worker.Pending(), 3u);
  gate.set_value();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto jobs_ran = [&] {
    std::lock_guard lock(mutex);
    return ran.size();
  };
  while (jobs_ran() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Every job has run, and no `done` before the loop asks for them.
  EXPECT_TRUE(done.empty());
  while (done.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{worker.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) worker.RunFinished();
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
  for (auto id : job_threads) EXPECT_NE(id, caller);
  EXPECT_EQ(worker.Pending(), 0u);
}

TEST(WorkerThread, DestructorWithJobsWaitingReturnsWithoutRunningThem) {
  std::atomic<int> later_jobs{0};
  std::atomic<int> dones{0};
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::thread releaser;
  {
    host::WorkerThread worker;
    worker.Post(
        [&] {
          started.set_value();
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { ++dones; });
    for (int n = 0; n < 100; ++n) worker.Post([&] { ++later_jobs; }, [&] { ++dones; });
    started.get_future().wait();
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release = true;
    });
  }  // waits for the running job only
  releaser.join();
  EXPECT_EQ(later_jobs, 0);
  EXPECT_EQ(dones, 0);
}

// A job that does not return is left to its thread: the destructor returns at once, the jobs
// behind it never run, and when the job comes back at last it finds what it shares alive.
TEST(WorkerThread, AnAbandonedJobIsLeftToItsThread) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto finished = std::make_shared<std::promise<int>>();
  std::future<int> result = finished->get_future();
  auto ran_after = std::make_shared<std::atomic<bool>>(false);
  {
    host::WorkerThread worker;
    worker.Post([opened, finished] { opened.wait(); finished->set_value(7); }, [] { FAIL(); });
    worker.Post([ran_after] { *ran_after = true; }, [] { FAIL(); });
    worker.WaitFinished(20);  // nothing finishes: the wait ends after its time
    worker.Abandon();
  }
  gate.set_value();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(*ran_after);
}

}  // namespace
