#pragma once

#include <cstddef>
#include <cstdint>

// The layout of SIRAP messages, the binary punch messages exchanged with event software.
//
// Punch message, 15 bytes, little-endian:
//   0      message type, 0 = punch
//   1-2    CodeNr (low 16 bits)
//   3-5    ChipNr (low 24 bits)
//   6      0 (high byte of a 4-byte chip number)
//   7      day of week of the time (0 = Sunday ... 6 = Saturday), 0xFF: no date
//   8-10   0
//   11-14  time of day: version 1 in tenths, version 2 in hundredths of a second; above
//          1000 hours: no time (the highest bit is ignored on receipt)
// Version 2 puts a 21-byte sender header in front: the length n of the sender's name (1 to
// 20), the name, zeros (36 bytes in all).
namespace net {

enum class SirapVersion { kV1 = 1, kV2 = 2 };

inline constexpr std::size_t kSirapPunchSize = 15;
inline constexpr std::size_t kSirapHeaderSize = 21;
inline constexpr std::size_t kSirapV2Size = kSirapHeaderSize + kSirapPunchSize;
inline constexpr std::size_t kSirapMaxNameLength = kSirapHeaderSize - 1;

inline constexpr unsigned char kSirapPunchType = 0;
inline constexpr unsigned char kSirapNoDay = 0xFF;
// The sender's name in the version 2 header of our messages.
inline constexpr char kSirapSenderName[] = "Zeb.Duvuv";

// Units of the time field per second.
constexpr std::uint32_t SirapUnitsPerSecond(SirapVersion version) {
  return version == SirapVersion::kV1 ? 10 : 100;
}
// The time field of a punch without time: one unit more than 1000 hours.
constexpr std::uint32_t SirapNoTime(SirapVersion version) {
  return SirapUnitsPerSecond(version) * 3600000 + 1;
}

}  // namespace net
