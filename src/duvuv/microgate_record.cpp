/*
 * Reads Microgate text records by fixed positions counted from 1. Field cuts a slice out of a
 * record, and Number turns a slice into a digit-only value. RecordType, RecordName and
 * CarriesPunch classify a record by its first byte and type field. DecodeTimeRecord chains
 * ModeOfLetter, Number, SubSecond and StationOfChannel into a Decoded, stopping at the first field
 * that fails and naming it.
 */
#include "duvuv/microgate_record.h"

#include "core/station_modes.h"
#include "host/date.h"

namespace duvuv::microgate {
namespace {

constexpr char kTick = '\x14';
constexpr char kIdentification = '\x17';
constexpr char kResponse = '\x18';

// Field positions (from 1) and widths.
constexpr std::size_t kTypeAt = 4, kTypeWidth = 3;
constexpr std::size_t kIdentifierAt = 8, kIdentifierWidth = 5;
constexpr std::size_t kChipAt = 13, kChipWidth = 5;
constexpr std::size_t kChannelAt = 27, kChannelWidth = 3;
constexpr std::size_t kModeAt = 30;
// The time is laid out as hhmmssffff, starting at position 10 in a tick and at 31 in other
// records.
constexpr std::size_t kTickTimeAt = 10, kTimeAt = 31;
constexpr std::int64_t kFinishChannel = 255;

std::string_view Field(std::string_view record, std::size_t first, std::size_t count) {
  // Position 0 or a position past the end gives an empty field; a field cut by the record's end
  // comes back shorter than `count`.
  if (first < 1 || first > record.size()) return {};
  return record.substr(first - 1, count);
}

struct Clock {
  std::int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
};

}  // namespace

std::string RecordType(std::string_view record) {
  // Leading blanks are dropped: a field " 00" gives "00".
  std::string_view type = Field(record, kTypeAt, kTypeWidth);
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  return std::string(type);
}

std::string_view RecordName(std::string_view type) {
  // The S and 0E1 types match by prefix, so bytes after the prefix do not matter; "00" and "000"
  // must match exactly.
  if (type.starts_with("SF")) return ".Static";
  if (type.starts_with("SO")) return ".Punch";
  if (type.starts_with("0E1")) return ".Response";
  if (type == "00") return ".Error";
  if (type == "000") return ".Tick";
  return ".Unknown";
}

std::optional<std::int64_t> Number(std::string_view record, std::size_t first,
                                   std::size_t count) {
  std::string_view field = Field(record, first, count);
  // A field cut short by the record's end is treated as broken, not read as a shorter number.
  if (field.size() != count) return std::nullopt;
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  // A field made only of blanks holds no number.
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : field) {
    // Blanks are allowed only in front: "  42" gives 42, but " 4 2" gives nothing.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsTick(std::string_view record) { return !record.empty() && record[0] == kTick; }

bool CarriesPunch(std::string_view record) {
  // The first byte rules out the identification and the response before the type is looked at.
  if (record.empty() || record[0] == kIdentification || record[0] == kResponse) return false;
  const std::string type = RecordType(record);
  // Only types starting with "0" or "S" carry a punch.
  return type.starts_with("0") || type.starts_with("S");
}

ProgramMode ModeOfLetter(char letter) {
  switch (letter) {
    case ' ':
    case '0':
    case 'C':
      // Each result is {kind, skip_checks, seconds}; only ' ', '0' and 'C' keep the intake's
      // checks.
      return {ProgramMode::kTimeOfDay, false, 0};
    case 'K':
      return {ProgramMode::kTimeOfDay, true, 0};
    case '1':
    case '2':
      return {ProgramMode::kIgnored, true, 0};
    case 'a':
      return {ProgramMode::kNoDate, true, 0};
    case 'P':
      // P, A and Q stand for fixed times 1, 2 and 4 seconds after 2000-01-01 00:00:00.
      return {ProgramMode::kNoDate, true, 1};
    case 'A':
      return {ProgramMode::kNoDate, true, 2};
    case 'Q':
      return {ProgramMode::kNoDate, true, 4};
    default:
      return {ProgramMode::kUnknown, true, 0};
  }
}

ChannelStation StationOfChannel(std::int64_t channel) {
  if (channel == 0) return {1, kStartMode};
  // Number yields no negatives, so every other channel from 1 to 254 becomes a control with that
  // code.
  if (channel >= kFinishChannel) return {10, kFinishMode};
  return {static_cast<std::int32_t>(channel), core::station_mode::kControl};
}

std::int32_t SubSecond(std::int64_t fraction) {
  // fraction × 0.0256, whole 1/256 s, in integers: fraction × 256 / 10000.
  return static_cast<std::int32_t>((fraction * 256 / 10000) % 256);
}

Decoded DecodeTimeRecord(std::string_view record, double today) {
  Decoded decoded;
  // The lambda marks the outcome as damaged, keeps the field's name and raw bytes, and returns a
  // copy so that a failing step can end the decoding at once.
  auto damaged = [&decoded, record](std::string_view name, std::size_t first,
                                    std::size_t count) {
    decoded.outcome = Decoded::kDamaged;
    decoded.field = std::string(name) + "='" + std::string(Field(record, first, count)) + "'";
    return decoded;
  };
  const bool tick = IsTick(record);
  const std::size_t p = tick ? kTickTimeAt : kTimeAt;

  // A tick has no mode letter: its place holds the record's end marker. It always carries
  // the device's running time.
  ProgramMode mode{ProgramMode::kTimeOfDay, true, 0};
  if (!tick) {
    // A record too short to reach position 30 gets '\0', which ModeOfLetter treats as unknown.
    decoded.letter = kModeAt <= record.size() ? record[kModeAt - 1] : '\0';
    mode = ModeOfLetter(decoded.letter);
    if (mode.kind == ProgramMode::kIgnored) {
      decoded.outcome = Decoded::kIgnored;
      return decoded;
    }
    if (mode.kind == ProgramMode::kUnknown) {
      decoded.outcome = Decoded::kUnknown;
      return decoded;
    }
  }
  decoded.skip_checks = mode.skip_checks;

  core::PunchRecord& punch = decoded.punch;
  if (mode.kind == ProgramMode::kTimeOfDay) {
    // In a tick (p = 10) the hours are at 10–11, minutes at 12–13, seconds at 14–15 and the
    // fraction at 16–19.
    const auto hours = Number(record, p, 2), minutes = Number(record, p + 2, 2),
               seconds = Number(record, p + 4, 2), fraction = Number(record, p + 6, 4);
    // Hours, minutes and seconds are reported together as one six-byte "Time" field.
    if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59)
      return damaged("Time", p, 6);
    // The fraction is checked on its own so that the warning names it.
    if (!fraction) return damaged("Fraction", p + 6, 4);
    punch.PunchTime =
        today + host::TimeFromHms(static_cast<int>(*hours), static_cast<int>(*minutes),
                                  static_cast<double>(*seconds));
    punch.PunchSubSec = SubSecond(*fraction);
  } else {
    // Without a time of day, the fixed time is used and PunchSubSec keeps its default.
    punch.PunchTime = host::DateFromYmd(2000, 1, 1) + host::TimeFromHms(0, 0, mode.seconds);
  }

  if (tick) {
    // The device's running time: a network message, which the intake logs and ignores.
    punch.StationMode = core::station_mode::kNetwork;
    decoded.identifier = kTickIdentifier;
    decoded.outcome = Decoded::kPunch;
    return decoded;
  }

  // The identifier, chip and channel are checked in that order, and only the first one that fails
  // is reported.
  const auto identifier = Number(record, kIdentifierAt, kIdentifierWidth);
  if (!identifier) return damaged("Id", kIdentifierAt, kIdentifierWidth);
  const auto chip = Number(record, kChipAt, kChipWidth);
  if (!chip) return damaged("ChipNr", kChipAt, kChipWidth);
  const auto channel = Number(record, kChannelAt, kChannelWidth);
  if (!channel) return damaged("Channel", kChannelAt, kChannelWidth);
  const ChannelStation station = StationOfChannel(*channel);
  decoded.identifier = *identifier;
  // A chip field holds at most five digits, so it fits in 32 bits.
  punch.ChipNr = static_cast<std::int32_t>(*chip);
  punch.CodeNr = station.code_nr;
  punch.StationMode = station.station_mode;
  decoded.outcome = Decoded::kPunch;
  return decoded;
}

}  // namespace duvuv::microgate
