#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/punch_record.h"

namespace host {
class Clock;
}
namespace runtime {
class Log;
}

// Conversions between punches and the bytes of SPORTident records.
namespace si {

// SN3 SN2 SN1 SN0 (shorter inputs padded in front with 0x00) to a chip number.
std::int32_t DecodeChipNr(std::string_view bytes);
// Four bytes with the card-type byte, or three without it.
std::string EncodeChipNr(std::int32_t chip_nr, bool with_type_byte);

// The date (at midnight, `today` being a midnight) of the day of week w (0 = Sunday) nearest
// around today: today, else tomorrow, else one to five days back; any other w is 2000-01-01.
double DateOfDayOfWeek(double today, int w);

// TD TH TL to a date-time (the date chosen by the day of week, the nearest such day around
// today); an invalid time logs "GetSiTime.WARNING: ..." and gives the current time.
double GetSiTime(const host::Clock& clock, runtime::Log& log, std::string_view td_th_tl);
// Four bytes TD TH TL TSS of a date-time.
std::string EncodeSiTime(double date_time, int sub_second, unsigned char extra_td_bits);

// The D3 transmit record of a punch: with the station mode ("D3mod") or with the backup
// address (chip counter × 8); framed: WAKEUP STX D3 0D ... CRC ETX, else D3 and the 13
// parameter bytes.
std::string BuildTransRec(const core::PunchRecord& record, bool with_mode, bool framed,
                          std::uint32_t chip_counter);
// The base-protocol transmit record (0x53 ...) with its CRC, unframed.
std::string BuildBaseTransRec(const core::PunchRecord& record);

}  // namespace si
