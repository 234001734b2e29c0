#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

#include "core/punch_record.h"

namespace connectors {

// The key of a punch for the memory of punches handed on: its content (chip, code, time to the
// second, fraction, mode), not a service's identifier, which a service that numbers anew gives
// to other punches.
std::string PunchContentKey(const core::PunchRecord& punch);

// The punches a web source has handed on since it connected, by their content key: a service that
// repeats punches (its numbering restarted, pages overlapping) does not double them at the
// targets. The memory stays when the same source (the service's address and its unit or
// event) connects again, so that a reconnect's catch-up does not send the punches read before
// it to the targets once more. At most `limit` keys are kept; the oldest are forgotten first.
class PunchesSeen {
 public:
  explicit PunchesSeen(std::size_t limit = 200000) : limit_(limit) {}

  // True the first time a key is offered.
  bool FirstTime(const std::string& key) {
    if (!keys_.insert(key).second) return false;
    order_.push_back(key);
    if (order_.size() > limit_) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }
  // At connect: forgets everything unless `source` names the source connected before.
  void Connecting(const std::string& source) {
    if (source == source_) return;
    Clear();
    source_ = source;
  }
  void Clear() {
    keys_.clear();
    order_.clear();
  }
  std::size_t size() const { return order_.size(); }

 private:
  std::size_t limit_;
  std::string source_;
  std::unordered_set<std::string> keys_;
  std::deque<std::string> order_;
};

}  // namespace connectors
