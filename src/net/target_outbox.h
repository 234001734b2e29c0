#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/punch_record.h"

// What a socket target has still to send, in order. A target never waits inside a polling
// tick: what its socket cannot take now, and the punches behind a text-mode answer still to
// come, wait here and go out at the next ticks. The outbox belongs to the slot, not to its
// connection, so a reconnect after a failed send goes on with the same items.
namespace net {

struct OutgoingItem {
  std::string data;      // the bytes to send (empty: only receive the answer)
  std::string expected;  // the expected beginning of the answer; empty: none is awaited
  // What the item carries, for the line that reports it undelivered ("ChipNr=..., ...").
  std::string what;
  // The punch the item carries, handed back to the slot when it cannot be delivered.
  std::optional<core::PunchRecord> punch;
  // Tells the item apart from the others of the slot (counts up per slot).
  std::uint64_t serial = 0;
};

struct TargetOutbox {
  std::deque<OutgoingItem> items;
  // Of the first item: bytes sent so far; whether all are sent and its answer is awaited,
  // since when (seconds of the clock's date-time) and what has come of it.
  std::size_t head_sent = 0;
  bool awaiting_answer = false;
  double answer_since = 0;
  std::string answer;
  // Since when the socket has taken none of the first item's bytes (0: it takes them), and
  // whether that was warned about.
  double stalled_since = 0;
  bool stall_warned = false;

  bool Empty() const { return items.empty(); }
  void PopHead() {
    items.pop_front();
    RestartHead();
  }
  // Starts the first item again from its first byte (after a reconnect).
  void RestartHead() {
    head_sent = 0;
    awaiting_answer = false;
    answer.clear();
    stalled_since = 0;
    stall_warned = false;
  }
};

}  // namespace net
