#include "si/si_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace si {
namespace {

// Bytes from a list of values, so that 0x00 and control bytes read naturally.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// The CRC the way the stations compute it, bit by bit: the register starts with the first
// two bytes, then the remaining bytes and zero padding are shifted in (one zero byte after
// an odd last byte, two zero bytes otherwise), polynomial 0x8005.
std::uint16_t ShiftRegisterCrc(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  auto at = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
  };
  unsigned reg = (at(0) << 8) | at(1);
  if (bytes.size() == 2) return static_cast<std::uint16_t>(reg);
  std::size_t next = 2;
  for (std::size_t words = bytes.size() / 2; words > 0; --words) {
    unsigned value = 0;
    if (words > 1) {
      value = (at(next) << 8) | at(next + 1);
      next += 2;
    } else if (bytes.size() % 2 == 1) {
      value = at(next) << 8;
    }
    for (int bit = 0; bit < 16; ++bit) {
      const bool carry = reg & 0x8000;
      reg = ((reg << 1) | ((value & 0x8000) ? 1 : 0)) & 0xFFFF;
      if (carry) reg ^= 0x8005;
      value <<= 1;
    }
  }
  return static_cast<std::uint16_t>(reg);
}

TEST(SiFrameCrc, KnownValues) {
  struct Case {
    std::string bytes;
    std::uint16_t crc;
  };
  const Case cases[] = {
      {"", 0x0000},
      {Bytes({0x7F}), 0x0000},
      {Bytes({0x12, 0x34}), 0x1234},
      {Bytes({0xF9, 0x01, 0x01}), 0x170A},
      {"abc", 0xA449},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc(c.bytes), c.crc) << "length " << c.bytes.size();
  }
}

TEST(SiFrameCrc, MatchesShiftRegisterForEveryLength) {
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int length = 0; length <= 300; ++length) {
    for (int round = 0; round < 4; ++round) {
      std::string bytes;
      for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(byte(random)));
      ASSERT_EQ(Crc(bytes), ShiftRegisterCrc(bytes)) << "length " << length;
    }
  }
}

TEST(SiFrameInstruction, ExtendedFromHighBitExceptC4) {
  EXPECT_FALSE(IsExtendedInstruction(0x00));
  EXPECT_FALSE(IsExtendedInstruction(0x53));
  EXPECT_FALSE(IsExtendedInstruction(0x7F));
  EXPECT_TRUE(IsExtendedInstruction(0x80));
  EXPECT_TRUE(IsExtendedInstruction(0xD3));
  EXPECT_FALSE(IsExtendedInstruction(0xC4));
  EXPECT_TRUE(IsExtendedInstruction(0xFF));
}

TEST(SiFrameEscape, ControlBytesAfterInstructionGetDle) {
  const std::string plain = Bytes({0x53, 0x05, 0x1F, 0x20});
  const std::string escaped = Bytes({0x53, 0x10, 0x05, 0x10, 0x1F, 0x20});
  EXPECT_EQ(Escape(plain), escaped);
  EXPECT_EQ(Unescape(escaped), plain);
  // The instruction itself is never escaped; a DLE parameter is escaped like any other.
  EXPECT_EQ(Escape(Bytes({0x10, 0x10})), Bytes({0x10, 0x10, 0x10}));
  EXPECT_EQ(Escape(""), "");
}

TEST(SiFrameEscape, UnescapeTakesByteAfterDleAsData) {
  EXPECT_EQ(Unescape(Bytes({0x10, 0x10})), Bytes({0x10}));
  EXPECT_EQ(Unescape(Bytes({0x10, 0x10, 0x10, 0x03})), Bytes({0x10, 0x03}));
  // A DLE with nothing after it carries no byte.
  EXPECT_EQ(Unescape(Bytes({0x41, 0x10})), Bytes({0x41}));
  EXPECT_EQ(Unescape(""), "");
}

TEST(SiFrameEscape, RoundTripOfEveryByteValue) {
  std::string message = Bytes({0x53});
  for (int value = 0; value < 256; ++value) message.push_back(static_cast<char>(value));
  EXPECT_EQ(Unescape(Escape(message)), message);
}

TEST(SiFrameFrame, ExtendedAndBaseForms) {
  struct Case {
    std::string message;
    std::string frame;
  };
  const Case cases[] = {
      {Bytes({0xF9, 0x01}), Bytes({0x02, 0xF9, 0x01, 0x01, 0x17, 0x0A, 0x03})},
      {Bytes({0x70, 0x4D}), Bytes({0x02, 0x70, 0x4D, 0x03})},
      {Bytes({0x53, 0x05}), Bytes({0x02, 0x53, 0x10, 0x05, 0x03})},
      // 0xC4 is a base instruction: no length, no CRC, escaped.
      {Bytes({0xC4, 0x01}), Bytes({0x02, 0xC4, 0x10, 0x01, 0x03})},
      // An extended instruction alone: length 0, CRC of the two bytes themselves.
      {Bytes({0x81}), Bytes({0x02, 0x81, 0x00, 0x81, 0x00, 0x03})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameMessage(c.message), c.frame);
  }
}

TEST(SiFrameFrame, ExtendedParametersAreNeverEscaped) {
  const std::string message = Bytes({0x83, 0x02, 0x10, 0x03});
  const std::string frame = FrameMessage(message);
  // STX, instruction, length, three parameters, two CRC bytes, ETX.
  ASSERT_EQ(frame.size(), 9u);
  EXPECT_EQ(frame.substr(1, 2), Bytes({0x83, 0x03}));
  EXPECT_EQ(frame.substr(3, 3), message.substr(1));
  EXPECT_EQ(ReadBigEndian(frame, 6, 2), Crc(frame.substr(1, 5)));
}

TEST(SiFrameFrame, UnframeableMessagesGiveNothing) {
  EXPECT_EQ(FrameMessage(""), "");
  // 255 parameter bytes still fit the length byte; 256 do not.
  EXPECT_EQ(FrameMessage(Bytes({0xEF}) + std::string(255, 'x')).size(), 1u + 1 + 1 + 255 + 2 + 1);
  EXPECT_EQ(FrameMessage(Bytes({0xEF}) + std::string(256, 'x')), "");
}

TEST(SiFrameTag, DirectionAndUpperCaseHex) {
  EXPECT_EQ(Tag('<', Bytes({0xD3, 0x00})), "<D3");
  EXPECT_EQ(Tag('>', Bytes({0x83})), ">83");
  EXPECT_EQ(Tag('<', Bytes({0x06})), "<06");
  EXPECT_EQ(Tag('>', ""), ">");
}

TEST(SiFrameBigEndian, ReadAndWrite) {
  const std::string bytes = Bytes({0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(ReadBigEndian(bytes, 0, 2), 0x1234u);
  EXPECT_EQ(ReadBigEndian(bytes, 1, 3), 0x345678u);
  // Only the bytes that remain are read.
  EXPECT_EQ(ReadBigEndian(bytes, 2, 4), 0x5678u);
  EXPECT_EQ(ReadBigEndian(bytes, 4, 2), 0u);
  EXPECT_EQ(ReadBigEndian(bytes, 99, 2), 0u);
  EXPECT_EQ(ReadBigEndian(bytes, 0, 0), 0u);

  EXPECT_EQ(WriteBigEndian(0x1234, 2), Bytes({0x12, 0x34}));
  EXPECT_EQ(WriteBigEndian(0x1234, 3), Bytes({0x00, 0x12, 0x34}));
  // Higher bytes than the count are dropped.
  EXPECT_EQ(WriteBigEndian(0x123456, 2), Bytes({0x34, 0x56}));
  EXPECT_EQ(WriteBigEndian(7, 0), "");
  EXPECT_EQ(ReadBigEndian(WriteBigEndian(0xFEDCBA9876543210ull, 8), 0, 8), 0xFEDCBA9876543210ull);
}

}  // namespace
}  // namespace si
