#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "duvuv/stream_recogniser.h"
#include "ports/port_kind.h"
#include "stream_rig.h"  // beside this header (the fuzz targets have no tests/ path)

// The progress properties of ComRead, checked on any input (header only: shared by the unit
// tests and the fuzz target).
namespace testing_support {

// One step of a stream: bytes that arrive on the serial line together, or bytes another
// part appends to SourceBuffer. A TcpIp source takes every step as a push, a target slot
// (which has no SourceBuffer) every step as an arrival.
struct StreamStep {
  bool push = false;
  std::string bytes;
};

// The steps of a fuzz input after its mode byte: each a header byte (bit 7: a push instead of
// an arrival; bits 0-6: the number of bytes) and its bytes, the last one cut at the end.
inline std::vector<StreamStep> StreamStepsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<StreamStep> steps;
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t header = data[i++];
    const std::size_t length = std::min<std::size_t>(header & 0x7F, size - i);
    steps.push_back(
        {(header & 0x80) != 0, std::string(reinterpret_cast<const char*>(data + i), length)});
    i += length;
  }
  return steps;
}

// Runs the steps through ComRead and checks that the recogniser keeps going: after each
// step the calls read what arrived within a bounded number of calls, SourceBuffer never
// holds more than its limit after a call, and once the input ends the stream comes to rest
// (a call that returns nothing and changes nothing) within a bounded number of calls, and
// again after the time an incomplete frame may wait has passed.
// Returns "" or what went wrong.
inline std::string CheckStreamProgress(StreamRig& rig, const std::vector<StreamStep>& steps,
                                       bool parse = true, int min_bytes = 19) {
  const bool tcpip = rig.slot == 0 && rig.slots.slot(0).kind == ports::kind::kTcpIp;
  auto call = [&]() -> std::string {
    rig.Read(parse, min_bytes);
    if (rig.slots.source_buffer.size() > duvuv::kSourceBufferLimit)
      return "SourceBuffer holds " + std::to_string(rig.slots.source_buffer.size()) + " bytes";
    return "";
  };

  for (const StreamStep& step : steps) {
    if ((step.push && rig.slot == 0) || tcpip) {
      rig.slots.source_buffer += step.bytes;
    } else {
      rig.line->Arrive(step.bytes);
    }
    const std::size_t budget = step.bytes.size() + rig.slots.source_buffer.size() + 8;
    std::size_t calls = 0;
    do {
      if (std::string error = call(); !error.empty()) return error;
      if (++calls > budget) return "the bytes on the line are never read";
    } while (!rig.line->Drained());
  }

  for (int pause = 0; pause < 2; ++pause) {
    if (pause == 1) {
      if (rig.slots.source_buffer.empty()) break;  // nothing waits
      rig.clock.Advance(2.0);                      // longer than any incomplete frame waits
    }
    const std::size_t budget = 2 * rig.slots.source_buffer.size() + 16;
    bool at_rest = false;
    for (std::size_t calls = 0; calls <= budget && !at_rest; ++calls) {
      const StreamRig::State before = rig.Now();
      bool push_flag = false;
      const std::string message = rig.stream.ComRead(rig.slot, parse, push_flag, -1, min_bytes);
      if (rig.slots.source_buffer.size() > duvuv::kSourceBufferLimit)
        return "SourceBuffer holds " + std::to_string(rig.slots.source_buffer.size()) + " bytes";
      at_rest = message.empty() && rig.Now() == before;
    }
    if (!at_rest) return "the stream never comes to rest";
  }
  return "";
}

}  // namespace testing_support
