#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/sql_connection.h"

namespace testing_support {

// A database connection whose answers a test sets. Calls come from a worker thread: the
// script is shared with the test and guarded by its mutex.
class FakeSqlConnection final : public host::SqlConnection {
 public:
  struct Script {
    // Whether the probe "SELECT 1; SELECT 2;" gets two result sets.
    bool multi_result = false;
    // What each Open gives, in turn; success once they are used up.
    std::deque<host::SqlStatus> open_results;
    // The answer to a command, by its exact text; other commands succeed without results.
    std::map<std::string, host::SqlExecution> answers;
    // The next runs of a command, as many as given, fail as a connection that has gone
    // (SQLSTATE 08S01).
    std::map<std::string, int> lost;
    // What Close gives.
    host::SqlStatus close_result;
    // While set, Execute waits (a command that takes its time).
    bool hold = false;

    // What the connection was asked, in order.
    std::vector<std::string> opens;
    std::vector<std::string> commands;
    int closes = 0;

    std::mutex mutex;
    std::condition_variable changed;

    void Hold(bool on) {
      {
        std::lock_guard lock(mutex);
        hold = on;
      }
      changed.notify_all();
    }
    void Forget() {
      std::lock_guard lock(mutex);
      opens.clear();
      commands.clear();
      closes = 0;
    }
    // The commands so far, without the probe of each connect.
    std::vector<std::string> Commands() {
      std::lock_guard lock(mutex);
      std::vector<std::string> seen;
      for (const std::string& command : commands)
        if (command != "SELECT 1; SELECT 2;") seen.push_back(command);
      return seen;
    }
  };

  static host::SqlStatus Failure(std::string sqlstate, int native, std::string message,
                                 bool lost = false) {
    host::SqlStatus status;
    status.ok = false;
    status.diagnostic = {std::move(sqlstate), native, std::move(message)};
    status.connection_lost = lost;
    return status;
  }

  explicit FakeSqlConnection(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  host::SqlStatus Open(const std::string& connection_string, int) override {
    std::lock_guard lock(script_->mutex);
    script_->opens.push_back(connection_string);
    host::SqlStatus status;
    if (!script_->open_results.empty()) {
      status = script_->open_results.front();
      script_->open_results.pop_front();
    }
    open_ = status.ok;
    return status;
  }

  host::SqlExecution Execute(const std::string& command, int, std::size_t max_rows) override {
    std::unique_lock lock(script_->mutex);
    script_->changed.wait(lock, [this] { return !script_->hold; });
    script_->commands.push_back(command);
    if (!open_) return {Failure("08003", 0, "Connection not open", true), {}};
    if (auto gone = script_->lost.find(command); gone != script_->lost.end() && gone->second > 0) {
      --gone->second;
      open_ = false;
      return {Failure("08S01", 0, "server closed the connection unexpectedly", true), {}};
    }
    if (command == "SELECT 1; SELECT 2;") {
      host::SqlExecution probe;
      probe.results.push_back({{"1"}, {{"1"}}, 0});
      if (script_->multi_result) probe.results.push_back({{"2"}, {{"2"}}, 0});
      return probe;
    }
    auto found = script_->answers.find(command);
    if (found == script_->answers.end()) return {};
    host::SqlExecution answer = found->second;
    for (host::SqlResultSet& set : answer.results) {
      while (set.rows.size() > max_rows) {
        set.rows.pop_back();
        ++set.rows_left_out;
      }
    }
    return answer;
  }

  host::SqlStatus Close() override {
    std::lock_guard lock(script_->mutex);
    ++script_->closes;
    open_ = false;
    return script_->close_result;
  }

  bool IsOpen() const override { return open_; }

 private:
  std::shared_ptr<Script> script_;
  bool open_ = false;
};

}  // namespace testing_support
