#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/punch_record.h"

// The text records of a Microgate timing device, as pure functions: the record's type and
// name, its number fields, the program-mode letter and the channel, and a time record turned
// into a punch. Positions are counted from 1 within the record, as the device's layout does.
namespace duvuv::microgate {

// Positions 4 to 6 with leading blanks removed ("000", "00", "0E1", "SF...", "SO").
std::string RecordType(std::string_view record);
// ".Static", ".Punch", ".Response", ".Error" (the identification), ".Tick" or ".Unknown".
std::string_view RecordName(std::string_view type);
// The record with every byte below 0x20 shown as ".".
std::string Printable(std::string_view record);
// The decimal number at positions first .. first + count - 1: leading blanks, then digits
// only. Nothing when the field is missing, empty or holds anything else.
std::optional<std::int64_t> Number(std::string_view record, std::size_t first,
                                   std::size_t count);

// The tick (first byte 0x14): the device's running time; it carries no competitor.
bool IsTick(std::string_view record);
// The identification (0x17) and the response (0x18) carry no punch.
bool CarriesPunch(std::string_view record);

// What the program-mode letter (position 30) makes of a time record.
struct ProgramMode {
  enum Kind {
    kTimeOfDay,  // the time of day from the record
    kNoDate,     // no time of day: a fixed time on 2000-01-01
    kIgnored,    // logged as ignored
    kUnknown,    // a letter the program does not know
  };
  Kind kind = kUnknown;
  bool skip_checks = true;
  int seconds = 0;  // kNoDate: the seconds after 2000-01-01 00:00:00
};
ProgramMode ModeOfLetter(char letter);

// The station a channel stands for: 0 the start (code 1), 255 and above the finish (code
// 10), any other channel a control of that code.
struct ChannelStation {
  std::int32_t code_nr = 0;
  std::int32_t station_mode = 0;
};
inline constexpr std::int32_t kStartMode = 12;   // "Start!"
inline constexpr std::int32_t kFinishMode = 13;  // "Finish!"
ChannelStation StationOfChannel(std::int64_t channel);

// The fraction of the second in ten-thousandths as 1/256 s (5000 gives 128).
std::int32_t SubSecond(std::int64_t fraction);

// A time record decoded.
struct Decoded {
  enum Outcome {
    kPunch,     // `punch` goes to the intake (a tick's is a network message)
    kIgnored,   // program mode 1 or 2
    kUnknown,   // an unknown program-mode letter (`letter`)
    kDamaged,   // a field that must hold a number does not (`field`)
  };
  Outcome outcome = kDamaged;
  core::PunchRecord punch;
  bool skip_checks = true;
  std::int64_t identifier = 0;
  char letter = 0;
  std::string field;  // kDamaged: the field's name and its bytes, e.g. ChipNr='12a45'
};
// Decodes a tick (0x14), static (0x12) or punch (0x10) record; `today`: the date part of
// now (days since 1899-12-30).
Decoded DecodeTimeRecord(std::string_view record, double today);

// The identifier shown after ".Tick: Id=" (a tick has no identifier field).
inline constexpr std::int64_t kTickIdentifier = 0;

}  // namespace duvuv::microgate
