#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The frames of the SPORTident serial protocol. Messages are byte strings: the instruction
// byte followed by its parameter bytes, without STX, length, CRC, ETX or DLE escapes.
namespace si {

inline constexpr unsigned char kSTX = 0x02;
inline constexpr unsigned char kETX = 0x03;
inline constexpr unsigned char kACK = 0x06;
inline constexpr unsigned char kDLE = 0x10;
inline constexpr unsigned char kNAK = 0x15;
inline constexpr unsigned char kWAKEUP = 0xFF;

// 0x80 and above, except 0xC4: the extended protocol (length byte and CRC).
bool IsExtendedInstruction(unsigned char instruction);

// The SPORTident CRC (polynomial 0x8005, nibble table; 0 for fewer than two bytes, the
// bytes themselves for two, the last byte of an odd count XORed into the high byte).
std::uint16_t Crc(std::string_view bytes);

// Base protocol: DLE in front of every parameter byte below 0x20 (the instruction never).
std::string Escape(std::string_view message);
// Drops each DLE and takes the byte after it as data (DLE DLE is one DLE); a DLE at the very
// end is dropped.
std::string Unescape(std::string_view bytes);

// STX, the message in extended form (instruction, length, parameters, CRC high byte first)
// or base form (escaped), ETX. No WAKEUP. Empty for an empty message and for an extended
// message of more than 255 parameter bytes (the length byte cannot hold it).
std::string FrameMessage(std::string_view message);

// "<D3" for a message from the source, ">83" for one from a target.
std::string Tag(char direction, std::string_view message);

// Big-endian numbers: read `count` bytes at `position` (fewer when the bytes end);
// write `value` as `count` bytes.
std::uint64_t ReadBigEndian(std::string_view bytes, std::size_t position, int count);
std::string WriteBigEndian(std::uint64_t value, int count);

}  // namespace si
