/*
 * Splits the bytes one peer sends into SIRAP punch messages of either version. Append copies bytes
 * into a buffer capped at its capacity and drops the overflow; Next classifies what begins at
 * start_ as a whole message, a message still arriving, or unknown, skips unknown bytes one at a
 * time (a stray sender header as a whole) and decodes each message with today's date. Finish marks
 * the end of the stream so that a short tail is skipped instead of awaited. Skipped bytes are
 * gathered and logged, with a hex dump of the first 48, before the next message is returned or
 * when Next runs dry; consumed bytes stay in the buffer until Compact erases them.
 */
#include "net/sirap_receive_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/clock.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "si/si_codec.h"

namespace net {
namespace {

// Unknown bytes shown in a log line at most.
constexpr std::size_t kSkippedShown = 48;

// Reads `count` bytes from `offset`, the last one most significant; no bounds check, so callers
// must hold offset + count bytes.
std::uint32_t ReadLittleEndian(std::string_view bytes, std::size_t offset, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) |
            static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Whether the punch message at `offset` has its fixed fields (type 0, zeros at 6 and 8-10)
// as far as its bytes have arrived.
bool FixedFieldsHold(std::string_view bytes, std::size_t offset) {
  // Positions that have not arrived yet count as holding, so a message still arriving is not
  // thrown out early.
  for (std::size_t position : {0, 6, 8, 9, 10}) {
    if (offset + position < bytes.size() && bytes[offset + position] != '\0') return false;
  }
  return true;
}

// Whether the bytes begin with a sender header as far as they have arrived: a name length
// n (1 to 20), n bytes of text (none below 0x20), zeros up to 21 bytes.
bool HeaderHolds(std::string_view bytes) {
  // Callers pass at least one byte: Next classifies only while Size() is above 0.
  const auto n = static_cast<unsigned char>(bytes[0]);
  if (n == 0 || n > kSirapMaxNameLength) return false;
  const std::size_t end = std::min(bytes.size(), kSirapHeaderSize);
  for (std::size_t i = 1; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // With n = 3, bytes 1 to 3 are name text (any byte from 0x20 up) and bytes 4 to 20 must be
    // zero.
    if (i <= n ? byte < 0x20 : byte != 0) return false;
  }
  return true;
}

}  // namespace

core::PunchRecord DecodeSirapPunch(std::string_view message, SirapVersion version,
                                   double today) {
  core::PunchRecord punch;
  // A message shorter than 15 bytes gives the default record.
  if (message.size() < kSirapPunchSize) return punch;
  punch.CodeNr = static_cast<std::int32_t>(ReadLittleEndian(message, 1, 2));
  punch.ChipNr = static_cast<std::int32_t>(ReadLittleEndian(message, 3, 3));
  const double date = si::DateOfDayOfWeek(today, static_cast<unsigned char>(message[7]));
  // The top bit of the time field is ignored, as the layout says.
  const std::uint32_t value = ReadLittleEndian(message, 11, 4) & 0x7FFFFFFFu;
  const std::uint32_t d = SirapUnitsPerSecond(version);
  punch.PunchTime = date;
  // Only values up to exactly 1000 hours carry a time; the no-time value (one above) keeps just
  // the date and the default sub-second. The modulo folds a time past one day back into it.
  // Example version 2 value 4500050: 45000 seconds (12:30:00) and sub-second (50*256 + 99) / 100 =
  // 128, a fraction rounded up to 1/256 s.
  if (value <= d * 3600000u) {
    const std::uint32_t seconds = (value % (d * 86400u)) / d;
    punch.PunchTime = date + seconds / host::kSecondsPerDay;
    punch.PunchSubSec = static_cast<std::int32_t>(((value % d) * 256 + d - 1) / d);
  }
  return punch;
}

SirapReceiveBuffer::SirapReceiveBuffer(const host::Clock& clock, runtime::Log& log,
                                       std::string slot_name, std::size_t capacity)
    : clock_(clock),
      log_(log),
      slot_name_(std::move(slot_name)),
      capacity_(std::max(capacity, kSirapV2Size)) {}

std::size_t SirapReceiveBuffer::Append(std::string_view bytes) {
  // Consumed bytes are erased before the room is measured, so they take no space.
  Compact();
  const std::size_t kept = std::min(bytes.size(), Space());
  buffer_.append(bytes.substr(0, kept));
  // The overflow is cut from the end of the new bytes, added to the running dropped count and
  // logged; the return value tells the caller how many were kept.
  if (kept < bytes.size()) {
    const std::size_t dropped = bytes.size() - kept;
    dropped_bytes_ += dropped;
    log_.LogMessage(fmt::format("{}.ERROR: SIRAP receive buffer full ({} bytes), {} bytes "
                                "dropped!",
                                slot_name_, capacity_, dropped),
                    true, runtime::colour::kError);
  }
  return kept;
}

SirapReceiveBuffer::Candidate SirapReceiveBuffer::Classify(std::string_view bytes,
                                                          std::size_t& size) const {
  // By default one byte is skipped when the candidate is unknown.
  size = 1;
  // A zero first byte starts a version 1 message; any other byte is tried as the name length of a
  // version 2 header.
  if (bytes[0] == static_cast<char>(kSirapPunchType)) {
    if (!FixedFieldsHold(bytes, 0)) return Candidate::kUnknown;
    size = kSirapPunchSize;
  } else {
    if (!HeaderHolds(bytes)) return Candidate::kUnknown;
    if (!FixedFieldsHold(bytes, kSirapHeaderSize)) {
      // A whole sender header before something that is no punch message: the header goes
      // as one (its zeros would otherwise be taken for the start of a message).
      size = kSirapHeaderSize;
      return Candidate::kUnknown;
    }
    size = kSirapV2Size;
  }
  // A candidate whose fixed fields hold so far but whose bytes are short waits for more.
  return bytes.size() >= size ? Candidate::kMessage : Candidate::kIncomplete;
}

std::optional<SirapReceived> SirapReceiveBuffer::Next() {
  while (Size() > 0) {
    const std::string_view bytes = std::string_view(buffer_).substr(start_);
    std::size_t size = 0;
    const Candidate candidate = Classify(bytes, size);
    if (candidate == Candidate::kMessage) {
      // Skipped bytes are reported before the message is returned, so the log keeps the order of
      // the stream.
      ReportSkipped();
      SirapReceived received;
      received.version = size == kSirapV2Size ? SirapVersion::kV2 : SirapVersion::kV1;
      // The punch is the last 15 bytes of the candidate, decoded against the start of the current
      // day.
      received.punch = DecodeSirapPunch(bytes.substr(size - kSirapPunchSize, kSirapPunchSize),
                                        received.version, std::floor(clock_.Now()));
      start_ += size;
      return received;
    }
    if (candidate == Candidate::kIncomplete) {
      // Without Finish the partial message stays at start_ for the next Append.
      if (!finished_) break;
      size = bytes.size();  // cut short for good: no message can be in what is left
    }
    Skip(size);
  }
  // Reached on an empty buffer or while waiting for the rest of a message; either way the skipped
  // bytes so far are logged.
  ReportSkipped();
  Compact();
  return std::nullopt;
}

void SirapReceiveBuffer::Finish() { finished_ = true; }

void SirapReceiveBuffer::Skip(std::size_t count) {
  const std::string_view bytes = std::string_view(buffer_).substr(start_, count);
  // skipped_bytes_ is a running total (ParseSirap compares it before and after to colour the
  // slot), while skipped_count_ covers only the bytes since the last report.
  skipped_bytes_ += bytes.size();
  skipped_count_ += bytes.size();
  // At most 48 skipped bytes are kept for the dump; the rest are only counted.
  const std::size_t room = kSkippedShown - std::min(kSkippedShown, skipped_.size());
  skipped_.append(bytes.substr(0, std::min(bytes.size(), room)));
  start_ += bytes.size();
}

void SirapReceiveBuffer::ReportSkipped() {
  if (skipped_count_ == 0) return;
  log_.LogMessage(fmt::format("{}.ERROR: Incomplete or unknown SIRAP-message!", slot_name_),
                  true, runtime::colour::kError);
  std::string dump = fmt::format("[{}] {}", skipped_count_, runtime::HexDump(skipped_, false));
  // " ..." marks that more bytes were skipped than the dump shows.
  if (skipped_count_ > skipped_.size()) dump += " ...";
  log_.LogMessage("+ " + dump, true, runtime::colour::kError);
  skipped_.clear();
  skipped_count_ = 0;
}

void SirapReceiveBuffer::Compact() {
  if (start_ == 0) return;
  buffer_.erase(0, start_);
  start_ = 0;
}

}  // namespace net
