/*
 * Converts between punch records and the bytes of SPORTident records. DecodeChipNr and
 * EncodeChipNr move chip numbers to and from SN bytes, splitting off a series byte below 500000.
 * GetSiTime turns TD TH TL into a date-time, using DateOfDayOfWeek to pick the day named by TD
 * relative to the clock's today; EncodeSiTime writes TD TH TL TSS. BuildTransRec and
 * BuildBaseTransRec assemble whole records from these pieces. The D3 record is framed by
 * FrameMessage, while the base record appends its own CRC.
 */
#include "si/si_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/clock.h"
#include "host/date.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "si/si_frame.h"

namespace si {
namespace {

// Seconds in half a day: the range of TH TL.
constexpr int kHalfDaySeconds = 43200;
// Date-times up to 2000-01-01 00:00:09 carry "no day of week" (7) in TD.
constexpr double kLastNoDayDate = 36526.00010416667;
constexpr int kNoDay = 7;
// 0xD3 counts as extended for IsExtendedInstruction and 0x53 does not, so only the D3 record gets
// a length byte and a CRC when framed.
constexpr unsigned char kTransRecInstruction = 0xD3;
constexpr unsigned char kBaseTransRecInstruction = 0x53;

// The card-type byte SN3 of a chip number.
unsigned char ChipTypeByte(std::int32_t chip_nr) {
  // The millions pick the type byte: 2345678 gives 2, 8000001 gives 15, and anything below 1000000
  // gives 0.
  switch (chip_nr / 1000000) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 14:
      return static_cast<unsigned char>(chip_nr / 1000000);
    case 7:
    case 8:
    case 9:
    case 10:
      return 15;
    case 11:
      return 10;
    default:
      return 0;
  }
}

unsigned char Byte(std::int64_t value) {
  return static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

double DateOfDayOfWeek(double today, int w) {
  if (w < 0 || w > 6) return host::kYear2000Date;
  // Example: today_w 3 and w 4 give back (3-4+7)%7 = 6, which means tomorrow; w 0 gives back 3,
  // three days before today.
  const int today_w = host::DayOfWeek(today) - 1;
  const int back = (today_w - w + 7) % 7;
  if (back == 6) return today + 1;
  return today - back;
}

std::int32_t DecodeChipNr(std::string_view bytes) {
  // Only the last four bytes count (SN3 SN2 SN1 SN0); missing ones are 0x00 in front.
  if (bytes.size() > 4) bytes.remove_prefix(bytes.size() - 4);
  // Example: 00 02 30 39 has sn2 2 and low 0x3039 = 12345, so the result is 212345; 00 0F 42 40
  // gives 15*65536+16960 = 1000000.
  const std::uint64_t value = ReadBigEndian(bytes, 0, 4);
  const auto sn2 = static_cast<std::int32_t>((value >> 16) & 0xFF);
  const auto low = static_cast<std::int32_t>(value & 0xFFFF);
  if (sn2 < 5) {  // SI-Card 5: series and number; series 1 is written without its series
    const std::int32_t series = sn2 == 1 ? 0 : sn2;
    return series * 100000 + low;
  }
  return sn2 * 65536 + low;
}

std::string EncodeChipNr(std::int32_t chip_nr, bool with_type_byte) {
  chip_nr = std::max(chip_nr, 0);
  std::string bytes;
  if (with_type_byte) bytes.push_back(static_cast<char>(ChipTypeByte(chip_nr)));
  // From 500000 up the number is stored as its plain three bytes; below that come a series byte
  // (chip_nr / 100000) and two bytes of remainder, e.g. 212345 becomes 02 30 39.
  if (chip_nr >= 500000) {
    bytes += WriteBigEndian(static_cast<std::uint64_t>(chip_nr), 3);
  } else {
    bytes.push_back(static_cast<char>(Byte(chip_nr / 100000)));
    bytes += WriteBigEndian(static_cast<std::uint64_t>(chip_nr % 100000), 2);
  }
  return bytes;
}

double GetSiTime(const host::Clock& clock, runtime::Log& log, std::string_view td_th_tl) {
  const double today = std::floor(clock.Now());
  // Fewer than three bytes give today's midnight.
  if (td_th_tl.size() < 3) return today;
  const auto td = static_cast<unsigned char>(td_th_tl[0]);
  const auto seconds = static_cast<int>(ReadBigEndian(td_th_tl, 1, 2));
  // TH TL count seconds within one half day, so anything above 43200 is treated as invalid, and
  // the full current time is returned instead.
  if (seconds > kHalfDaySeconds) {
    log.LogMessage(fmt::format("GetSiTime.WARNING: The received punch includes an invalid "
                               "timestamp! (0x{:X})",
                               seconds),
                   true, runtime::colour::kWarning);
    return clock.Now();
  }
  // TD bit 0 selects the second half of the day, and bits 1-3 give the day of week. Example: TD
  // 0x05 and TH TL 0x0E10 (3600) give day 2 plus 0.5 plus one hour, i.e. 13:00.
  double date = DateOfDayOfWeek(today, (td >> 1) & 7);
  if (td & 1) date += 0.5;
  return date + seconds / host::kSecondsPerDay;
}

std::string EncodeSiTime(double date_time, int sub_second, unsigned char extra_td_bits) {
  // Rounded to the nearest second, halves to even; a time that rounds up to midnight is
  // midnight of the next day (DayOfWeek rounds the same way).
  auto seconds = static_cast<int>(std::nearbyint(host::SecondsOfDay(date_time)));
  // Example: 86399.6 s rounds to 86400, which wraps to 0 here.
  if (seconds >= 2 * kHalfDaySeconds) seconds -= 2 * kHalfDaySeconds;
  const int w = date_time <= kLastNoDayDate ? kNoDay : host::DayOfWeek(date_time) - 1;
  // Example: 15:00 on w 2 gives seconds 54000 ≥ 43200, so bit 0 is set; w<<1 is 4, so td is 5, and
  // TH TL carries 54000 % 43200 = 10800.
  const unsigned td =
      (seconds >= kHalfDaySeconds ? 1u : 0u) | (static_cast<unsigned>(w) << 1) | extra_td_bits;
  std::string bytes(1, static_cast<char>(Byte(td)));
  bytes += WriteBigEndian(static_cast<std::uint64_t>(seconds % kHalfDaySeconds), 2);
  bytes.push_back(static_cast<char>(Byte(std::clamp(sub_second, 0, 255))));
  return bytes;
}

std::string BuildTransRec(const core::PunchRecord& record, bool with_mode, bool framed,
                          std::uint32_t chip_counter) {
  // The code is limited to 10 bits. Bit 15 marks the mode variant, and TransmitRecord reads it
  // back from the code word.
  std::uint32_t code = static_cast<std::uint32_t>(std::clamp(record.CodeNr, 0, 1023));
  std::string tail;
  if (with_mode) {
    code |= 0x8000;
    // The tail written here (mode|0x40, 00 01) is what TransmitRecord takes as mem2 with the mode
    // in its low five bits and mem_low 0x0001.
    tail.push_back(static_cast<char>(Byte(record.StationMode | 0x40)));
    tail.push_back('\x00');
    tail.push_back('\x01');
  } else {
    // Example: chip counter 5 gives 40, written as 00 00 28.
    tail = WriteBigEndian(static_cast<std::uint64_t>(chip_counter) * 8, 3);
  }
  std::string message(1, static_cast<char>(kTransRecInstruction));
  message += WriteBigEndian(code, 2);
  message += EncodeChipNr(record.ChipNr, true);
  message += EncodeSiTime(record.PunchTime, record.PunchSubSec, 0);
  message += tail;
  // The message is 1+2+4+4+3 = 14 bytes, i.e. the 13 parameters that TransmitRecord requires after
  // the instruction.
  if (!framed) return message;
  return std::string(1, static_cast<char>(kWAKEUP)) + FrameMessage(message);
}

std::string BuildBaseTransRec(const core::PunchRecord& record) {
  // The base record counts sub-seconds in 1/20 s (x 20/256), rounded halves to even.
  const auto tss = static_cast<int>(std::nearbyint(record.PunchSubSec * 0.078125));
  const std::string time = EncodeSiTime(record.PunchTime, tss, 0);
  std::string bytes(1, static_cast<char>(kBaseTransRecInstruction));
  // Layout: 53 TD CN SN2 SN1 SN0 00 TH TL TSS, which is the 9-parameter order BaseTransmitRecord
  // reads. The CRC is computed over all ten bytes including 0x53.
  bytes.push_back(time[0]);
  bytes.push_back(static_cast<char>(Byte(std::clamp(record.CodeNr, 0, 255))));
  bytes += EncodeChipNr(record.ChipNr, false);
  bytes.push_back('\x00');
  bytes += time.substr(1, 3);
  bytes += WriteBigEndian(Crc(bytes), 2);
  return bytes;
}

}  // namespace si
