#pragma once

#include <array>

#include "core/punch_record.h"

namespace core {

// The last 100 accepted punches. Entries are never cleared; an unused entry holds zeros.
struct PunchRing {
  static constexpr int kSize = 100;
  std::array<PunchRecord, kSize> entries{};
  // The most recently stored entry; 99 at start so that the first punch goes into entry 0.
  int index = kSize - 1;

  // Stores a copy and returns the stored entry.
  PunchRecord& Store(const PunchRecord& record) {
    index = (index + 1) % kSize;
    entries[index] = record;
    return entries[index];
  }
  // The entry `back` places before the newest (0: the newest).
  const PunchRecord& Recent(int back) const {
    return entries[((index - back) % kSize + kSize) % kSize];
  }
};

}  // namespace core
