/*
 * Provides the SPORTident framing primitives used by the codec and message code: the nibble-table
 * CRC, DLE escaping for the base protocol, frame assembly, and big-endian number helpers.
 * FrameMessage chooses the form from the instruction byte through IsExtendedInstruction. Extended
 * messages get a length byte and a CRC over instruction, length and parameters; base messages are
 * escaped instead. Both forms are wrapped in STX and ETX.
 */
#include "si/si_frame.h"

#include <fmt/format.h>

#include <array>

namespace si {
namespace {

constexpr std::uint16_t kPolynomial = 0x8005;

// table[i]: the CRC-16 remainder of the nibble i in the top four bits of the register.
constexpr std::array<std::uint16_t, 16> MakeNibbleTable() {
  std::array<std::uint16_t, 16> table{};
  for (unsigned i = 0; i < 16; ++i) {
    // Each entry pushes the nibble through four shift-and-reduce steps. Example: i 1 starts at
    // 0x1000 and reaches 0x8000 after three plain shifts; the fourth shift overflows and is XORed
    // to 0x8005, which is what the static_assert checks.
    unsigned crc = i << 12;
    for (int bit = 0; bit < 4; ++bit) {
      crc = (crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1;
    }
    table[i] = static_cast<std::uint16_t>(crc & 0xFFFF);
  }
  return table;
}

constexpr std::array<std::uint16_t, 16> kNibbleTable = MakeNibbleTable();
static_assert(kNibbleTable[1] == 0x8005 && kNibbleTable[2] == 0x800F);
static_assert(kNibbleTable[3] == 0x000A && kNibbleTable[15] == 0x0022);

// Runs one byte through the register, high nibble first.
constexpr std::uint16_t CrcStep(std::uint16_t crc, unsigned char byte) {
  // Two lookups per byte. First the register's top nibble is XORed with the byte's high nibble to
  // pick a remainder, and the other twelve bits are shifted up four. The same is then done with
  // the low nibble.
  unsigned t = kNibbleTable[(crc >> 12) ^ (byte >> 4)] ^ ((crc & 0x0FFFu) << 4);
  unsigned next = kNibbleTable[(t >> 12) ^ (byte & 0x0Fu)] ^ ((t & 0x0FFFu) << 4);
  return static_cast<std::uint16_t>(next & 0xFFFF);
}

}  // namespace

bool IsExtendedInstruction(unsigned char instruction) {
  return instruction >= 0x80 && instruction != 0xC4;
}

std::uint16_t Crc(std::string_view bytes) {
  const std::size_t size = bytes.size();
  if (size < 2) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (size == 2) return static_cast<std::uint16_t>((byte(0) << 8) | byte(1));
  // An odd last byte is not run through the register but XORed into its high byte.
  const std::size_t run = size % 2 == 0 ? size : size - 1;
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < run; ++i) crc = CrcStep(crc, byte(i));
  // Example: for bytes A B C, the register runs over A and B only, and C<<8 is XORed into the
  // result.
  if (run < size) crc ^= static_cast<std::uint16_t>(byte(size - 1) << 8);
  return crc;
}

std::string Escape(std::string_view message) {
  std::string escaped;
  escaped.reserve(message.size() * 2);
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    // Checking i > 0 keeps the instruction byte unescaped; e.g. 53 03 becomes 53 10 03, and a DLE
    // parameter becomes 10 10.
    if (i > 0 && byte < 0x20) escaped.push_back(static_cast<char>(kDLE));
    escaped.push_back(message[i]);
  }
  return escaped;
}

std::string Unescape(std::string_view bytes) {
  std::string plain;
  plain.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == kDLE) {
      ++i;  // the byte after a DLE is data, even a DLE; a DLE at the very end is dropped
      if (i == bytes.size()) break;
    }
    plain.push_back(bytes[i]);
  }
  return plain;
}

std::string FrameMessage(std::string_view message) {
  if (message.empty()) return {};
  std::string frame(1, static_cast<char>(kSTX));
  const auto instruction = static_cast<unsigned char>(message[0]);
  if (IsExtendedInstruction(instruction)) {
    // Example: D3 with 13 parameters gives the body D3 0D and the parameters, and the CRC over
    // those 15 bytes follows with its high byte first.
    const std::size_t parameters = message.size() - 1;
    if (parameters > 255) return {};  // the length byte cannot say it
    std::string body(message.substr(0, 1));
    body.push_back(static_cast<char>(parameters));
    body.append(message.substr(1));
    frame += body;
    frame += WriteBigEndian(Crc(body), 2);
  } else {
    frame += Escape(message);
  }
  frame.push_back(static_cast<char>(kETX));
  return frame;
}

std::string Tag(char direction, std::string_view message) {
  std::string tag(1, direction);
  if (!message.empty()) tag += fmt::format("{:02X}", static_cast<unsigned char>(message[0]));
  return tag;
}

std::uint64_t ReadBigEndian(std::string_view bytes, std::size_t position, int count) {
  std::uint64_t value = 0;
  // The loop stops at the end of the bytes, so a short input yields a smaller value: one byte 0x12
  // read with count 2 gives 0x12, not 0x1200.
  for (int i = 0; i < count && position < bytes.size(); ++i, ++position) {
    value = (value << 8) | static_cast<unsigned char>(bytes[position]);
  }
  return value;
}

std::string WriteBigEndian(std::uint64_t value, int count) {
  if (count <= 0) return {};
  std::string bytes(static_cast<std::size_t>(count), '\0');
  // Bytes are filled from the last one backwards. Bits above count*8 are dropped, e.g. 0x123456
  // written as two bytes is 34 56.
  for (int i = count - 1; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

}  // namespace si
