#pragma once

#include <cstdint>
#include <type_traits>

namespace core {

// One punch as it travels from a source through the intake checks to every target and into
// the ring of recent punches. It is copied byte for byte, so it stays a plain value of fixed
// layout.
struct PunchRecord {
  // Control code of the station; 0: no code.
  std::int32_t CodeNr = 0;
  // Chip (SI-Card) number; valid numbers fit in 24 bits. 0: no chip.
  std::int32_t ChipNr = 0;
  // Station mode code (see core/station_modes.h); 0: unknown.
  std::int32_t StationMode = 0;
  // Days since 1899-12-30 00:00 local time, to the whole second (see host/date.h).
  double PunchTime = 0;
  // Fraction of the second in 1/256 s, 0 to 255.
  std::int32_t PunchSubSec = 0;
};

static_assert(std::is_trivially_copyable_v<PunchRecord>);
static_assert(std::is_standard_layout_v<PunchRecord>);

// Milliseconds of a sub-second value in 1/256 s (255 gives 996).
constexpr std::int32_t SubSecToMilliseconds(std::int32_t sub_sec) {
  // sub_sec × 3.90625 = sub_sec × 125 / 32, rounded down.
  std::int64_t scaled = static_cast<std::int64_t>(sub_sec) * 125;
  return static_cast<std::int32_t>(scaled >= 0 ? scaled / 32 : -((-scaled + 31) / 32));
}

}  // namespace core
