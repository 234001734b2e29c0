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

}  // namespace

TEST(WorkerThread, AbandonedWorkerLeavesItsCallRunningAndKeepsWhatItUses) {
  // A call that never comes back: WaitFinished runs out, Abandon returns at once, and the
  // thread ends later with the kept object, which goes only then.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto kept = std::make_shared<int>(7);
  std::weak_ptr<int> watch = kept;
  std::atomic<int> later_jobs{0};
  std::atomic<int> dones{0};
  {
    host::WorkerThread worker;
    worker.Post([opened, raw = kept.get()] { opened.wait(); *raw += 1; }, [&] { ++dones; });
    worker.Post([&] { ++later_jobs; }, [&] { ++dones; });
    EXPECT_FALSE(worker.WaitFinished(20));
    worker.Abandon(std::move(kept));
  }  // returns without the call
  EXPECT_FALSE(watch.expired());
  gate.set_value();
  for (int i = 0; i < 1000 && !watch.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(later_jobs, 0);
  EXPECT_EQ(dones, 0);
}
