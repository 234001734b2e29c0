/*
 * Builds and reads the station's side of the SI serial protocol as plain byte strings: a 128-byte
 * system memory image, made from a configuration or from hex text, and a parser that cuts complete
 * base or extended frames off a receive buffer. Station::Answer takes those requests one by one
 * and picks the reply bytes and a log note. It keeps the NAK flags and the card state from one
 * call to the next. PunchFrame builds the line bytes of one punch. The damage functions parse
 * damage words and turn one finished frame into the writes that carry it damaged.
 */
#include "station.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/punch_record.h"
#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"

namespace station_sim {
namespace {

// Instruction bytes of the system-value read and SetMode in both protocols; each answer repeats
// the instruction byte of its request.
constexpr unsigned char kReadExtended = 0x83;
constexpr unsigned char kReadBase = 0x73;
constexpr unsigned char kSetModeExtended = 0xF0;
constexpr unsigned char kSetModeBase = 0x70;
constexpr unsigned char kMaster = 0x4D;

// Unanswered bytes that do not make a frame are dropped beyond this size.
constexpr std::size_t kMaxPending = 1024;

// Overwrites `count` bytes at `offset` with the big-endian form of `value`; every call below stays
// inside the 128 bytes, so the image keeps its size.
void Put(std::string& memory, std::size_t offset, std::uint64_t value, int count) {
  memory.replace(offset, static_cast<std::size_t>(count), si::WriteBigEndian(value, count));
}

// Read as unsigned so that bytes above 0x7F compare equal with the protocol constants.
unsigned char Byte(std::string_view bytes, std::size_t position) {
  return static_cast<unsigned char>(bytes[position]);
}

}  // namespace

std::string BuildMemoryImage(const StationConfig& config) {
  // Bytes not set below stay 0xFF.
  std::string memory(kMemorySize, '\xFF');
  memory[0x00] = '\x00';
  Put(memory, 0x01, config.serial & 0xFFFFFF, 3);
  // The firmware goes in as three ASCII digits, clamped to 0-999: 656 becomes "656" in bytes
  // 0x05-0x07.
  memory.replace(0x05, 3, fmt::format("{:03}", std::clamp(config.firmware, 0, 999)));
  Put(memory, 0x08, 0x150414, 3);  // built 2021-04-20
  // Any model other than SRR or BSM8 gets the BSM7 word.
  Put(memory, 0x0B,
      config.model == Model::kSrr    ? kModelSrr
      : config.model == Model::kBsm8 ? kModelBsm8
                                     : kModelBsm7,
      2);
  Put(memory, 0x15, 0x170301, 3);     // battery fitted 2023-03-01
  Put(memory, 0x18, 1400 * 3600, 4);  // 1400 mAh, in mAs
  memory[0x34] = '\x00';              // SRR channel red
  Put(memory, 0x50, 301, 2);          // 3.01 V, in 10 mV
  // Only the low five bits of the mode and the low byte of the code fit: code 300 is stored as
  // 0x2C.
  memory[0x71] = static_cast<char>(config.mode & 31);
  memory[0x72] = static_cast<char>(config.code & 0xFF);
  // Protocol configuration: bit 0 extended protocol, bit 1 automatic sending, bit 2 handshake.
  int sending = config.mode == kReadoutMode && !config.autosend ? 0x04 : 0x02;
  // Handshake applies only to a readout station without automatic sending. Mode 5 with autosend
  // off gives 0x04, so the extended protocol makes byte 0x74 0x05. Every other case sends
  // automatically: mode 2 with the extended protocol gives 0x03.
  memory[0x74] =
      static_cast<char>(sending | (config.protocol == Protocol::kExtended ? 0x01 : 0x00));
  return memory;
}

std::optional<std::string> ImageFromHexText(std::string_view text, std::string& error) {
  // The text is copied so that line breaks and tabs can become blanks before
  // runtime::ParseHexImage reads it.
  std::string flat(text);
  std::replace_if(
      flat.begin(), flat.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  std::string memory = runtime::ParseHexImage(flat);
  // `error` is cleared first and also carries a warning on success: a padded or cut image comes
  // back together with a non-empty message, so callers test the optional, not the string.
  error.clear();
  if (memory.empty()) {
    error = "the image holds no bytes";
    return std::nullopt;
  }
  if (memory.size() < kMemorySize) {
    error =
        fmt::format("the image holds {} bytes; padded with FF to {}", memory.size(), kMemorySize);
    memory.resize(kMemorySize, '\xFF');
  } else if (memory.size() > kMemorySize) {
    error = fmt::format("the image holds {} bytes; cut to {}", memory.size(), kMemorySize);
    memory.resize(kMemorySize);
  }
  return memory;
}

std::vector<Request> TakeRequests(std::string& pending) {
  std::vector<Request> requests;
  // `at` marks the first byte not yet used. Each complete item becomes one Request in line order.
  // The loop stops at the first frame that is not all there, and that frame and everything after
  // it stay in `pending`.
  std::size_t at = 0;
  while (at < pending.size()) {
    unsigned char first = Byte(pending, at);
    // A lone ACK or NAK is a request of its own, one byte long and intact.
    if (first == si::kACK || first == si::kNAK) {
      requests.push_back({std::string(1, static_cast<char>(first)), true});
      ++at;
      continue;
    }
    if (first != si::kSTX) {
      ++at;  // WAKEUP or noise
      continue;
    }
    std::size_t start = at;
    while (start < pending.size() && Byte(pending, start) == si::kSTX) ++start;
    if (start >= pending.size()) break;  // only STX so far
    unsigned char instruction = Byte(pending, start);
    if (si::IsExtendedInstruction(instruction)) {
      // Extended layout: STX, instruction, length, `length` data bytes, two CRC bytes, ETX. With
      // length 2 the ETX sits six bytes after the instruction, as `etx` computes.
      if (start + 1 >= pending.size()) break;
      std::size_t length = Byte(pending, start + 1);
      std::size_t etx = start + 2 + length + 2;
      if (etx >= pending.size()) break;  // not all there yet
      // A wrong byte where ETX belongs gives a damaged one-byte request holding the instruction,
      // which Answer refuses with a lone NAK. Scanning then resumes at the instruction byte.
      if (Byte(pending, etx) != si::kETX) {
        // Not a frame after all: report it and look for the next STX.
        requests.push_back({pending.substr(start, 1), false});
        at = start;
        continue;
      }
      // The CRC covers instruction, length and data. The message handed on drops the length byte,
      // and `intact` records whether the CRC matched.
      std::string_view body = std::string_view(pending).substr(start, 2 + length);
      auto crc = static_cast<std::uint16_t>(si::ReadBigEndian(pending, start + 2 + length, 2));
      std::string message(1, static_cast<char>(instruction));
      message.append(body.substr(2));
      requests.push_back({std::move(message), si::Crc(body) == crc});
      at = etx + 1;
      continue;
    }
    // Base protocol: up to the first ETX that is not escaped.
    std::size_t end = start + 1;
    // A DLE escapes the byte after it, so an escaped ETX does not end the frame. `end` may step
    // past the buffer, which counts as not yet complete.
    while (end < pending.size() && Byte(pending, end) != si::kETX) {
      end += Byte(pending, end) == si::kDLE ? 2 : 1;
    }
    if (end >= pending.size()) break;
    std::string message(1, static_cast<char>(instruction));
    // The base message has its DLE escapes removed and is not checked, so it is always intact.
    message += si::Unescape(std::string_view(pending).substr(start + 1, end - start - 1));
    requests.push_back({std::move(message), true});
    at = end + 1;
  }
  // Used bytes are erased. If the rest still exceeds kMaxPending, the whole buffer is dropped, so
  // bytes that never form a frame cannot pile up.
  pending.erase(0, at);
  if (pending.size() > kMaxPending) pending.clear();
  return requests;
}

Station::Station(StationConfig config, std::string memory, bool nak_first)
    : config_(config), memory_(std::move(memory)), nak_pending_(nak_first) {
  // Forces the image to kMemorySize, padding with 0xFF or cutting, so ReadMemory always works on
  // 128 bytes.
  memory_.resize(kMemorySize, '\xFF');
}

Reply Station::Answer(const Request& request) {
  const std::string& message = request.message;
  if (message.empty()) return {};
  unsigned char instruction = Byte(message, 0);
  // An ACK while a card is inside marks it read. Any other lone ACK or NAK is only logged, and
  // neither uses up the NAK-first reply.
  if (message.size() == 1 && instruction == si::kACK && card_) {
    return {"", fmt::format("ACK: {} {} read", CardTypeName(card_->type), card_->number), true};
  }
  if (message.size() == 1 && (instruction == si::kACK || instruction == si::kNAK)) {
    return {"", fmt::format("{} ignored", instruction == si::kACK ? "ACK" : "NAK")};
  }
  // The order matters: NAK-all comes first, then the single NAK-first, then the intact check. A
  // damaged first frame therefore uses up NAK-first.
  if (nak_all_) return {LoneNak(), "every request: NAK"};
  if (nak_pending_) {
    nak_pending_ = false;
    return {LoneNak(), "first request: NAK"};
  }
  if (!request.intact) return {LoneNak(), "damaged frame: NAK"};
  switch (instruction) {
    case kReadExtended:
    case kReadBase:
      return ReadMemory(message);
    case kSetModeExtended:
    case kSetModeBase:
      return SetMode(message);
    case kReadSi5Card:
    case kReadSi6Block:
    case kReadSi8Block:
    case kReadCardWord:
      return AnswerCard(message);
    default:
      return {LoneNak(), fmt::format("unknown instruction 0x{:02X}: NAK", instruction)};
  }
}

Reply Station::ReadMemory(std::string_view message) const {
  // Needs offset and count bytes after the instruction. The offset is echoed as given, while the
  // data is clamped to the memory end: offset 0x70 with count 0x20 gives 16 bytes, and any offset
  // of 0x80 or more gives none.
  if (message.size() < 3) return {LoneNak(), "system-value read without offset and count: NAK"};
  std::size_t offset = Byte(message, 1);
  std::size_t count = Byte(message, 2);
  std::string data = offset < memory_.size() ? memory_.substr(offset, count) : std::string();
  std::string answer;
  // The extended answer carries the station code in two bytes, the base answer in one;
  // FrameMessage adds the framing.
  if (config_.protocol == Protocol::kExtended) {
    answer = static_cast<char>(kReadExtended) + si::WriteBigEndian(config_.code, 2);
  } else {
    answer = static_cast<char>(kReadBase) + si::WriteBigEndian(config_.code, 1);
  }
  answer += static_cast<char>(offset);
  answer += data;
  return {si::FrameMessage(answer),
          fmt::format("system values from 0x{:02X}: {} bytes", offset, data.size())};
}

Reply Station::SetMode(std::string_view message) const {
  // Without a parameter byte the answer echoes kMaster.
  unsigned char ms = message.size() >= 2 ? Byte(message, 1) : kMaster;
  std::string answer;
  if (config_.protocol == Protocol::kExtended) {
    answer = static_cast<char>(kSetModeExtended) + si::WriteBigEndian(config_.code, 2);
  } else {
    answer = static_cast<char>(kSetModeBase) + si::WriteBigEndian(config_.code, 1);
  }
  answer += static_cast<char>(ms);
  return {si::FrameMessage(answer), fmt::format("SetMode 0x{:02X}", ms)};
}

std::string PunchFrame(const StationConfig& config, const Punch& punch, std::uint32_t counter) {
  core::PunchRecord record;
  record.CodeNr = punch.code;
  record.ChipNr = punch.chip;
  record.StationMode = punch.mode;
  record.PunchTime = punch.time;
  record.PunchSubSec = punch.sub_second;
  // Base protocol: a WAKEUP byte, then the framed base record. Otherwise BuildTransRec builds all
  // the line bytes, with `counter` handed on.
  if (config.protocol == Protocol::kBase) {
    return static_cast<char>(si::kWAKEUP) + si::FrameMessage(si::BuildBaseTransRec(record));
  }
  return si::BuildTransRec(record, !config.plain_d3, true, counter);
}

std::optional<Damage> ParseDamage(std::string_view word) {
  static constexpr struct {
    std::string_view name;
    DamageKind kind;
  } kNames[] = {{"none", DamageKind::kNone},
                {"nostx", DamageKind::kNoStx},
                {"noetx", DamageKind::kNoEtx},
                {"join", DamageKind::kJoin},
                {"split", DamageKind::kSplit},
                {"badcrc", DamageKind::kBadCrc},
                {"garbage", DamageKind::kGarbage}};
  for (const auto& entry : kNames) {
    // Fixed words are matched exactly first, then the counted prefixes.
    if (word == entry.name) return Damage{entry.kind, 0};
  }
  DamageKind kind = DamageKind::kNone;
  std::size_t prefix = 4;
  if (word.substr(0, 4) == "lose") {
    kind = DamageKind::kLose;
  } else if (word.substr(0, 4) == "drop") {
    kind = DamageKind::kDrop;
  } else if (word.substr(0, 3) == "cut") {
    kind = DamageKind::kCut;
    prefix = 3;
  } else {
    return std::nullopt;
  }
  std::string_view digits = word.substr(prefix);
  // A bare prefix means count 1. Digits must fill the rest of the word and give 1 to 32: "drop5"
  // is drop 5, while "cut0", "cut33" and "lose2x" are refused.
  int count = 1;
  if (!digits.empty()) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  }
  if (count < 1 || count > 32) return std::nullopt;
  return Damage{kind, count};
}

std::optional<std::vector<Damage>> ParseDamageList(std::string_view list) {
  std::vector<Damage> damages;
  // An empty list gives an empty vector. An empty word, as in "lose2,,cut1", fails the whole list,
  // while a single trailing comma is accepted.
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    auto damage = ParseDamage(list.substr(0, comma));
    if (!damage) return std::nullopt;
    damages.push_back(*damage);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return damages;
}

std::string DamageName(const Damage& damage) {
  switch (damage.kind) {
    case DamageKind::kNone:
      return "none";
    case DamageKind::kLose:
      return fmt::format("lose{}", damage.count);
    case DamageKind::kDrop:
      return fmt::format("drop{}", damage.count);
    case DamageKind::kCut:
      return fmt::format("cut{}", damage.count);
    case DamageKind::kNoStx:
      return "nostx";
    case DamageKind::kNoEtx:
      return "noetx";
    case DamageKind::kJoin:
      return "join";
    case DamageKind::kSplit:
      return "split";
    case DamageKind::kBadCrc:
      return "badcrc";
    case DamageKind::kGarbage:
      return "garbage";
  }
  // Reached only for a value outside the enum.
  return "none";
}

std::vector<Chunk> DamageFrame(const std::string& frame, const Damage& damage, int split_pause_ms) {
  std::size_t stx = frame.find(static_cast<char>(si::kSTX));
  // A frame without STX, or with at most one byte after it, goes out unchanged whatever the
  // damage.
  if (stx == std::string::npos || stx + 2 >= frame.size()) return {{frame, 0}};
  switch (damage.kind) {
    case DamageKind::kLose:
      // Any bytes before STX (the WAKEUP) go as well: with count 1 the line starts at the
      // instruction byte.
      return {
          {frame.substr(std::min(frame.size(), stx + static_cast<std::size_t>(damage.count))), 0}};
    case DamageKind::kDrop: {
      std::string cut = frame;
      std::size_t position = stx + static_cast<std::size_t>(damage.count);
      // The last byte, the ETX, is never erased; a position at or past it leaves the frame whole.
      if (position + 1 < cut.size()) cut.erase(position, 1);
      return {{cut, 0}};
    }
    case DamageKind::kNoStx: {
      std::string cut = frame;
      cut.erase(stx, 1);
      return {{cut, 0}};
    }
    case DamageKind::kNoEtx:
      return {{frame.substr(0, frame.size() - 1), 0}};
    case DamageKind::kCut:
      // At most size minus one bytes are cut, so the first byte stays.
      return {{frame.substr(0, frame.size() - std::min(frame.size() - 1,
                                                       static_cast<std::size_t>(damage.count))),
               0}};
    case DamageKind::kSplit: {
      // Split at the middle; the second chunk waits `split_pause_ms`.
      std::size_t half = frame.size() / 2;
      return {{frame.substr(0, half), 0}, {frame.substr(half), split_pause_ms}};
    }
    case DamageKind::kBadCrc: {
      // Extended frame: the byte just before ETX is inverted.
      if (si::IsExtendedInstruction(Byte(frame, stx + 1))) {
        std::string bad = frame;
        bad[bad.size() - 2] = static_cast<char>(~bad[bad.size() - 2]);  // CRC0, before ETX
        return {{bad, 0}};
      }
      // Base frame: the CRC sits escaped in front of ETX; change it in the message.
      std::string message = si::Unescape(frame.substr(stx + 1, frame.size() - stx - 2));
      message.back() = static_cast<char>(~message.back());
      return {{frame.substr(0, stx) + si::FrameMessage(message), 0}};
    }
    case DamageKind::kGarbage:
      // kGarbage goes in front of the whole frame, WAKEUP included.
      return {{std::string(kGarbage) + frame, 0}};
    case DamageKind::kNone:
    // The sender carries out a join, so here join and none leave the frame as it is.
    case DamageKind::kJoin:
      break;
  }
  return {{frame, 0}};
}

}  // namespace station_sim
