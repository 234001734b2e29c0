#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/punch_record.h"
#include "net/sirap_message.h"

namespace host {
class Clock;
}
namespace runtime {
class Log;
}

namespace net {

// A punch received over SIRAP, with the version of the message that carried it.
struct SirapReceived {
  core::PunchRecord punch;
  SirapVersion version = SirapVersion::kV2;
};

// The bytes received on one inbound SIRAP connection, cut into messages. Bytes are added as
// they arrive, split anywhere or several messages in one read; Next() hands out each
// complete message as its punch. The first byte tells the version: 0 begins a version 1
// punch message, 1 to 20 a version 2 sender header (that name length, the name in bytes of
// 0x20 and above, zeros up to 21 bytes). A candidate whose header or punch message does not
// have these fixed fields (punch: type 0, zeros at 6 and 8-10) is no message: its first byte
// (or a whole sender header before something else) is skipped as unknown and the search
// goes on from there, so the valid messages after unknown bytes are still found. SIRAP has
// no checksum: unknown bytes that happen to hold all those fixed fields pass for a message.
// Unknown bytes are logged as "<slot>.ERROR: Incomplete or unknown SIRAP-message!" with
// their hex dump. The buffer holds at most `capacity` bytes: what arrives beyond it is
// dropped and logged (the reader should take no more than Space() from the socket).
//
// The date of a punch is the day of its day-of-week byte nearest around today (today, else
// tomorrow, else up to five days back; no day: 2000-01-01); a time above 1000 hours gives
// the date alone.
class SirapReceiveBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  SirapReceiveBuffer(const host::Clock& clock, runtime::Log& log, std::string slot_name,
                     std::size_t capacity = kDefaultCapacity);

  // Adds received bytes; returns how many were kept (the rest were dropped and logged).
  std::size_t Append(std::string_view bytes);
  // The next complete message's punch, or nothing while the next message is incomplete.
  std::optional<SirapReceived> Next();
  // The connection has ended: the complete messages among the bytes left are handed out by
  // Next() as usual, the rest (an incomplete message, unknown bytes) is logged and dropped.
  void Finish();

  // Bytes that may still be added.
  std::size_t Space() const { return capacity_ - Size(); }
  // Bytes held (an incomplete message).
  std::size_t Size() const { return buffer_.size() - start_; }
  // Bytes skipped as unknown or dropped as beyond capacity, since the start.
  std::uint64_t SkippedBytes() const { return skipped_bytes_; }
  std::uint64_t DroppedBytes() const { return dropped_bytes_; }

 private:
  // What the bytes at the start are: a message, not a message, or not yet known.
  enum class Candidate { kMessage, kUnknown, kIncomplete };
  // `size`: of the message, or of the bytes to skip when unknown.
  Candidate Classify(std::string_view bytes, std::size_t& size) const;
  void Skip(std::size_t count);
  void ReportSkipped();
  void Compact();

  const host::Clock& clock_;
  runtime::Log& log_;
  std::string slot_name_;
  std::size_t capacity_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool finished_ = false;
  // The run of unknown bytes not yet logged: how many, and the first of them.
  std::size_t skipped_count_ = 0;
  std::string skipped_;
  std::uint64_t skipped_bytes_ = 0;
  std::uint64_t dropped_bytes_ = 0;
};

// The punch of a 15-byte punch message (a shorter one gives an empty punch); `today` is the date (midnight) that the day-of-week
// byte is resolved around.
core::PunchRecord DecodeSirapPunch(std::string_view message, SirapVersion version, double today);

}  // namespace net
