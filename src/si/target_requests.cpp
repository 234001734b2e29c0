#include "si/target_requests.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/clock.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "si/serial_line.h"
#include "si/si_frame.h"

namespace si {
namespace {

// At most this many bytes are taken from the line at a time: a flood waits in the driver,
// and what waits here stays small.
constexpr int kReadChunk = 512;
// An incomplete request waits ten polling intervals for its rest, at least half a second
// and at most one.
constexpr int kWaitIntervals = 10;
constexpr int kMinWaitMs = 500;
constexpr int kMaxWaitMs = 1000;
// Log lines show at most this many of the bytes dropped.
constexpr std::size_t kDumpLimit = 64;

unsigned char At(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
}

void NoteUnknown(std::string_view slot_name, std::string_view bytes, RequestNotes& notes) {
  notes.push_back({fmt::format("{}.ERROR: Unknown message format! ('{}')", slot_name,
                               runtime::PrintableBytes(bytes, kDumpLimit)),
                   runtime::colour::kError});
}

enum class FrameState { kIncomplete, kBadCrc, kBroken, kMessage };

// The frame whose (first) STX is at `start`.
struct Frame {
  FrameState state = FrameState::kIncomplete;
  std::size_t instruction = 0;  // where its instruction is
  std::size_t end = 0;          // kMessage, kBadCrc: just after its ETX; kBroken: where it ends
  std::string message;
};

Frame ReadFrame(std::string_view bytes, std::size_t start) {
  Frame frame;
  std::size_t i = start + 1;
  while (i < bytes.size() && At(bytes, i) == kSTX) ++i;
  frame.instruction = i;
  if (i >= bytes.size()) return frame;
  const unsigned char instruction = At(bytes, i);

  if (IsExtendedInstruction(instruction)) {
    if (i + 1 >= bytes.size()) return frame;
    const std::size_t length = At(bytes, i + 1);
    const std::size_t etx = i + 2 + length + 2;
    if (etx >= bytes.size()) return frame;
    const std::string_view body = bytes.substr(i, 2 + length);
    const auto crc = static_cast<std::uint16_t>(ReadBigEndian(bytes, i + 2 + length, 2));
    const bool crc_right =
        crc == Crc(body) || instruction == 0xA7 || (instruction == 0x83 && crc == 0);
    frame.end = etx + 1;
    if (!crc_right) {
      frame.state = FrameState::kBadCrc;
    } else if (At(bytes, etx) != kETX) {
      frame.state = FrameState::kBroken;
    } else {
      frame.state = FrameState::kMessage;
      frame.message = std::string(1, static_cast<char>(instruction)) + std::string(body.substr(2));
    }
    return frame;
  }

  // Base protocol: up to the first ETX that no DLE escapes. A bare STX before it begins
  // another frame (parameter bytes below 0x20 are escaped).
  for (std::size_t k = i + 1; k < bytes.size(); ++k) {
    const unsigned char byte = At(bytes, k);
    if (byte == kDLE) {
      ++k;
    } else if (byte == kETX) {
      frame.state = FrameState::kMessage;
      frame.end = k + 1;
      frame.message = std::string(1, static_cast<char>(instruction)) +
                      Unescape(bytes.substr(i + 1, k - i - 1));
      return frame;
    } else if (byte == kSTX) {
      frame.state = FrameState::kBroken;
      frame.end = k;
      return frame;
    }
  }
  if (bytes.size() - i > kMaxBaseRequest) {
    frame.state = FrameState::kBroken;
    frame.end = bytes.size();
  }
  return frame;
}

// A complete extended frame with a right CRC begins at an STX in [from, to): where.
std::optional<std::size_t> ValidExtendedFrame(std::string_view bytes, std::size_t from,
                                              std::size_t to) {
  for (std::size_t k = bytes.find(static_cast<char>(kSTX), from); k < to && k != std::string::npos;
       k = bytes.find(static_cast<char>(kSTX), k + 1)) {
    Frame inner = ReadFrame(bytes, k);
    if (inner.state == FrameState::kMessage && IsExtendedInstruction(At(bytes, inner.instruction)))
      return k;
  }
  return std::nullopt;
}

// Drops the bytes in front of `to` as no request.
void DropFront(std::string& pending, std::size_t to, std::string_view slot_name,
               RequestNotes& notes) {
  NoteUnknown(slot_name, std::string_view(pending).substr(0, to), notes);
  pending.erase(0, to);
}

}  // namespace

std::optional<std::string> CutRequest(std::string& pending, std::string_view slot_name,
                                      RequestNotes& notes) {
  for (;;) {
    std::size_t wake_ups = 0;
    while (At(pending, wake_ups) == kWAKEUP && wake_ups < pending.size()) ++wake_ups;
    pending.erase(0, wake_ups);
    if (pending.empty()) return std::nullopt;

    const unsigned char first = At(pending, 0);
    if (first == kACK || first == kNAK) {
      pending.erase(0, 1);
      return std::string(1, static_cast<char>(first));
    }
    if (first != kSTX) {
      // Up to the next frame, or the next acknowledge (a request of one byte).
      std::size_t next = pending.find_first_of(std::string_view("\x02\x06\x15", 3));
      DropFront(pending, next == std::string::npos ? pending.size() : next, slot_name, notes);
      continue;
    }

    Frame frame = ReadFrame(pending, 0);
    switch (frame.state) {
      case FrameState::kMessage: {
        // A base frame that holds a whole extended request was garbage in front of it.
        if (!IsExtendedInstruction(At(pending, frame.instruction))) {
          if (auto inner = ValidExtendedFrame(pending, frame.instruction + 1, frame.end)) {
            DropFront(pending, *inner, slot_name, notes);
            continue;
          }
        }
        pending.erase(0, frame.end);
        return std::move(frame.message);
      }
      case FrameState::kIncomplete:
        if (auto later = ValidExtendedFrame(pending, frame.instruction + 1, pending.size())) {
          DropFront(pending, *later, slot_name, notes);
          continue;
        }
        return std::nullopt;
      case FrameState::kBadCrc:
      case FrameState::kBroken: {
        // Only this frame's STX is sure to be wrong: the search goes on right after it.
        std::size_t next = pending.find(static_cast<char>(kSTX), frame.instruction);
        if (next == std::string::npos) next = pending.size();
        if (frame.state == FrameState::kBadCrc) {
          notes.push_back({std::string(slot_name) + ".ERROR: CRC verification failed!",
                           runtime::colour::kError});
          pending.erase(0, next);
        } else {
          DropFront(pending, next, slot_name, notes);
        }
        continue;
      }
    }
  }
}

void DropIncompleteRequest(std::string& pending, std::string_view slot_name, RequestNotes& notes,
                           bool everything) {
  if (pending.empty()) return;
  std::size_t next = everything ? std::string::npos : pending.find_first_not_of(static_cast<char>(kSTX));
  next = next == std::string::npos ? pending.size() : pending.find(static_cast<char>(kSTX), next);
  if (next == std::string::npos) next = pending.size();
  notes.push_back({fmt::format("{}.WARNING: Incomplete request dropped! ({})", slot_name,
                               runtime::HexDump(std::string_view(pending).substr(0, next), true,
                                                kDumpLimit)),
                   runtime::colour::kWarning});
  pending.erase(0, next);
}

std::string TargetRequests::Next(int slot) {
  ports::PortSlot& port = s_.slots.slot(slot);
  auto* resource = dynamic_cast<SerialResource*>(port.resource.get());
  if (port.handle == ports::kNoHandle || resource == nullptr || !resource->device) return {};
  std::string& pending = resource->pending_requests;
  RequestNotes notes;

  std::optional<std::string> request = CutRequest(pending, port.name, notes);
  if (!request) {
    // Only what has arrived: a request is never waited for.
    host::SerialDevice& device = *resource->device;
    int queued = 0;
    int error = device.Queued(queued);
    std::string bytes;
    if (error == 0 && queued > 0) error = device.Read(bytes, std::min(queued, kReadChunk));
    if (error != 0) {
      Log(notes);
      const std::string context = port.name + (queued > 0 ? ".ReadFile" : ".ClearComm");
      s_.errors.CheckError(context, error);
      bool retrying = false;
      s_.connection.AttemptReconnect(slot, retrying);
      return {};  // the next tick reads the (reopened) port
    }
    if (!bytes.empty()) {
      resource->last_arrival = s_.clock.Now() * host::kSecondsPerDay;
      s_.log.LogMessage(port.name + ".ComRead: " + runtime::HexDump(bytes, true), s_.flags.debug, 0);
      pending += bytes;
      request = CutRequest(pending, port.name, notes);
    }
  }

  const double now = s_.clock.Now() * host::kSecondsPerDay;
  if (request || pending.empty()) {
    resource->pending_since = 0;
  } else if (resource->pending_since == 0) {
    resource->pending_since = now;
  } else {
    const int wait_ms =
        std::clamp(kWaitIntervals * s_.slots.PollingIntervalMs(), kMinWaitMs, kMaxWaitMs);
    if ((now - resource->pending_since) * 1000 >= wait_ms) {
      const bool quiet = (now - resource->last_arrival) * 1000 >= wait_ms;
      DropIncompleteRequest(pending, port.name, notes, quiet);
      resource->pending_since = 0;
      request = CutRequest(pending, port.name, notes);
      if (!request && !pending.empty()) resource->pending_since = now;
    }
  }
  Log(notes);
  return request.value_or(std::string());
}

void TargetRequests::Log(RequestNotes& notes) {
  for (const RequestNote& note : notes) s_.log.LogMessage(note.text, true, note.colour);
  notes.clear();
}

}  // namespace si
