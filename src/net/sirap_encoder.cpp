/*
 * Turns a punch record into the bytes of one SIRAP message. BuildSirapMessage picks the code (999
 * for a translated finish), shifts a dated version 1 time by the zero time, works out the day byte
 * and the time field, and appends the fields little-endian behind the sender header that version 2
 * puts in front. SirapPunch wraps it with the debug line for a translated code.
 */
#include "net/sirap_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "host/date.h"
#include "runtime/log.h"
#include "runtime/message_list.h"

namespace net {
namespace {

// Punches up to 2000-01-01 00:00:09 carry no day; those at or before 00:00:00 no time.
constexpr double kLastNoDayDate = 36526.00010416667;
constexpr double kLastNoTimeDate = host::kYear2000Date;
constexpr std::int32_t kFinishCodeNr = 999;
constexpr std::int64_t kHundredthsPerDay = 8640000;

// Appends the lowest `count` bytes of `value`, least significant first; higher bytes are lost,
// which is how the code keeps 16 bits and the chip number 24.
void PutLittleEndian(std::string& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// The sender header of our version 2 messages: name length, name, zeros.
std::string SenderHeader() {
  // The name overwrites the zeros after the length byte without growing the header, since replace
  // swaps equal lengths.
  std::string header(kSirapHeaderSize, '\0');
  const std::string_view name = kSirapSenderName;
  header[0] = static_cast<char>(name.size());
  header.replace(1, name.size(), name);
  return header;
}

// The time field of a dated punch: hundredths since midnight (rounded, halves to even) plus
// the sub-second (1/256 s = 25/64 hundredths), cut to whole units. Worked in 1/64 hundredths
// so the cut is exact.
std::uint32_t TimeField(double t, std::int32_t sub_sec, SirapVersion version) {
  // The fraction of the day times 8640000 hundredths: a fraction of 0.5 gives 4320000 (12:00:00).
  auto hundredths =
      static_cast<std::int64_t>(std::nearbyint((t - std::floor(t)) * kHundredthsPerDay));
  // A time rounded up to midnight becomes 0 rather than an out-of-range 8640000; the day byte is
  // worked out separately from t and is not moved.
  if (hundredths >= kHundredthsPerDay) hundredths -= kHundredthsPerDay;
  // One sub-second unit is 25/64 hundredth, so in 1/64 hundredths it adds 25 each. Example: 1 s
  // (100 hundredths) and sub_sec 128 give 6400 + 3200 = 9600, which is 150 hundredths (1.50 s) in
  // version 2 and 15 tenths in version 1.
  const std::int64_t scaled = hundredths * 64 + static_cast<std::int64_t>(std::clamp(sub_sec, 0, 255)) * 25;
  // Version 1 counts tenths: 64 units per hundredth times 10 hundredths per tenth.
  const std::int64_t divisor = version == SirapVersion::kV1 ? 640 : 64;
  return static_cast<std::uint32_t>(scaled / divisor);
}

}  // namespace

bool IsTranslatedFinish(const core::PunchRecord& punch) {
  switch (punch.StationMode) {
    case 4:
    case 13:
    case 20:
      return true;
    case 0:
      return punch.CodeNr >= 2 && punch.CodeNr <= 30;
    default:
      return false;
  }
}

SirapMessage BuildSirapMessage(const core::PunchRecord& punch, SirapVersion version,
                               double zero_time, bool translate) {
  SirapMessage message;
  // Translation needs both the target's setting and a finish punch; the flag also drives the debug
  // line in SirapPunch.
  message.translated = translate && IsTranslatedFinish(punch);
  const std::int32_t code = message.translated ? kFinishCodeNr : punch.CodeNr;

  double t = punch.PunchTime;
  // The day and time checks below see the shifted t, so the day byte and time field of a version 1
  // punch follow its zero-time-corrected time.
  if (version == SirapVersion::kV1 && t > kLastNoDayDate) t -= zero_time;
  // DayOfWeek's result is shifted down by one to match the field's numbering from 0.
  const unsigned char day = t > kLastNoDayDate
                                ? static_cast<unsigned char>(host::DayOfWeek(t) - 1)
                                : kSirapNoDay;
  // The no-time limit lies below the no-day limit, so a punch between them gets a time field but
  // the no-day byte.
  const std::uint32_t time =
      t > kLastNoTimeDate ? TimeField(t, punch.PunchSubSec, version) : SirapNoTime(version);

  std::string& bytes = message.bytes;
  if (version == SirapVersion::kV2) bytes = SenderHeader();
  // The fields follow the 15-byte layout in sirap_message.h: type, code, chip, zero, day, three
  // zeros, time.
  bytes.push_back(static_cast<char>(kSirapPunchType));
  PutLittleEndian(bytes, static_cast<std::uint32_t>(code), 2);
  PutLittleEndian(bytes, static_cast<std::uint32_t>(punch.ChipNr), 3);
  bytes.push_back('\0');
  bytes.push_back(static_cast<char>(day));
  PutLittleEndian(bytes, 0, 3);
  PutLittleEndian(bytes, time, 4);
  return message;
}

std::string SirapPunch(runtime::Log& log, bool debug, std::string_view slot_name,
                       const core::PunchRecord& punch, SirapVersion version, double zero_time,
                       bool translate) {
  SirapMessage message = BuildSirapMessage(punch, version, zero_time, translate);
  if (message.translated) {
    log.LogMessage(fmt::format("{}.SirapPunch: Translating CodeNr={} to special "
                               "FinishCodeNr=999!",
                               slot_name, punch.CodeNr),
                   debug, runtime::colour::kNormal);
  }
  // The bytes are moved out; the translated flag has served its purpose in the log line above.
  return std::move(message.bytes);
}

}  // namespace net
