/*
 * Checks the punch codecs: chip numbers to bytes and back, the four-byte time stamp and how it is
 * read back into a date near the clock's today, and the layouts of the extended and base transmit
 * records built from a punch record. Expected bytes are spelled out per case, and round trips
 * check that encoding and decoding agree.
 */
#include "si/si_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/date.h"
#include "runtime/message_list.h"
#include "si/si_frame.h"
#include "support/test_world.h"

namespace si {
namespace {

using host::DateFromYmd;
using host::TimeFromHms;
using testing_support::TestWorld;

// Each int is narrowed to one char, in the given order.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// 2024-05-05 is a Sunday.
const double kSunday = DateFromYmd(2024, 5, 5);

// For a second-to-last-but-one byte SN2 of 2 to 4, the chip is SN2 × 100000 plus the last two
// bytes, with 1 counting as 0. So 03 30 39 gives 300000 + 12345 = 312345. From 5 on, the last
// three bytes form one plain number.
TEST(SiCodecChipNr, Decode) {
  struct Case {
    std::string bytes;
    std::int32_t chip_nr;
  };
  const Case cases[] = {
      {Bytes({0x00, 0x03, 0x30, 0x39}), 312345},
      {Bytes({0x00, 0x0F, 0x42, 0x40}), 1000000},
      {Bytes({0x00, 0x01, 0x30, 0x39}), 12345},  // series 1 is counted as 0
      {Bytes({0x00, 0x01, 0xE2, 0x40}), 57920},
      {Bytes({0x00, 0x04, 0xFF, 0xFF}), 465535},
      {Bytes({0x00, 0x05, 0x00, 0x00}), 327680},   // from SN2 = 5 on: a plain number
      {Bytes({0x0F, 0x7A, 0x12, 0x01}), 8000001},  // the type byte is ignored
      {Bytes({0x03, 0x30, 0x39}), 312345},         // three bytes: SN2 SN1 SN0
      {Bytes({0x30, 0x39}), 12345},
      {"", 0},
      {Bytes({0x55, 0x00, 0x03, 0x30, 0x39}), 312345},  // only the last four bytes count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeChipNr(c.bytes), c.chip_nr) << c.chip_nr;
  }
}

// With false the leading type byte is left off. Chips that fit the series form use it, so 312345
// becomes 03 30 39, while 500000 is written plainly as 07 A1 20.
TEST(SiCodecChipNr, EncodeWithTypeByte) {
  struct Case {
    std::int32_t chip_nr;
    std::string bytes;
  };
  const Case cases[] = {
      {2000000, Bytes({0x02, 0x1E, 0x84, 0x80})},
      {312345, Bytes({0x00, 0x03, 0x30, 0x39})},
      {12345, Bytes({0x00, 0x00, 0x30, 0x39})},
      {500000, Bytes({0x00, 0x07, 0xA1, 0x20})},
      {1000000, Bytes({0x01, 0x0F, 0x42, 0x40})},
      {3999999, Bytes({0x00, 0x3D, 0x08, 0xFF})},
      {4000000, Bytes({0x04, 0x3D, 0x09, 0x00})},
      {5000000, Bytes({0x00, 0x4C, 0x4B, 0x40})},
      {6000000, Bytes({0x06, 0x5B, 0x8D, 0x80})},
      {7000000, Bytes({0x0F, 0x6A, 0xCF, 0xC0})},
      {10999999, Bytes({0x0F, 0xA7, 0xD8, 0xBF})},
      {11000000, Bytes({0x0A, 0xA7, 0xD8, 0xC0})},
      {12000000, Bytes({0x00, 0xB7, 0x1B, 0x00})},
      {14000000, Bytes({0x0E, 0xD5, 0x9F, 0x80})},
      {0, Bytes({0x00, 0x00, 0x00, 0x00})},
      {-5, Bytes({0x00, 0x00, 0x00, 0x00})},  // no chip rather than wrapped bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeChipNr(c.chip_nr, true), c.bytes) << c.chip_nr;
    EXPECT_EQ(EncodeChipNr(c.chip_nr, false), c.bytes.substr(1)) << c.chip_nr;
  }
}

// The round trips cover the series and plain forms, up to the largest three-byte value, 16777215.
TEST(SiCodecChipNr, EncodeThenDecodeGivesTheNumber) {
  const std::int32_t chips[] = {1,      12345,   265535,  312345,  465535,  500000,
                                999999, 1234567, 2000000, 8000001, 16777215};
  for (std::int32_t chip : chips) {
    EXPECT_EQ(DecodeChipNr(EncodeChipNr(chip, true)), chip);
    EXPECT_EQ(DecodeChipNr(EncodeChipNr(chip, false)), chip);
  }
}

// The first byte is the weekday (Sunday 0) times two plus 1 for the afternoon, ORed with extra.
// The next two bytes hold the seconds into that half day, and the last holds the sub-second,
// clamped to 0..255. Friday 13:00 gives 5 × 2 + 1 = 0x0B and 3600 = 0E 10.
TEST(SiCodecEncodeSiTime, DayHalfAndSeconds) {
  struct Case {
    const char* name;
    double date_time;
    int sub_second;
    unsigned char extra;
    std::string bytes;
  };
  // Seconds round to the nearest whole: 10:00:00.6 gives 36001 = 8C A1. 23:59:59.7 carries into
  // the next day's weekday.
  const Case cases[] = {
      {"Sunday afternoon", kSunday + TimeFromHms(13, 0, 0), 128, 0,
       Bytes({0x01, 0x0E, 0x10, 0x80})},
      {"Friday afternoon", kSunday - 2 + TimeFromHms(13, 0, 0), 0, 0, Bytes({0x0B, 0x0E, 0x10, 0})},
      {"Saturday before noon", kSunday - 1 + TimeFromHms(11, 59, 59), 0, 0,
       Bytes({0x0C, 0xA8, 0xBF, 0})},
      {"Monday noon", kSunday + 1 + 0.5, 0, 0, Bytes({0x03, 0x00, 0x00, 0})},
      {"Monday midnight", kSunday + 1, 0, 0, Bytes({0x02, 0x00, 0x00, 0})},
      {"rounded down", kSunday + TimeFromHms(10, 0, 0.4), 0, 0, Bytes({0x00, 0x8C, 0xA0, 0})},
      {"rounded up", kSunday + TimeFromHms(10, 0, 0.6), 0, 0, Bytes({0x00, 0x8C, 0xA1, 0})},
      // Rounding up to midnight gives midnight of the next day, not noon of this one.
      {"rounds into Sunday", kSunday - 1 + TimeFromHms(23, 59, 59.7), 0, 0,
       Bytes({0x00, 0x00, 0x00, 0})},
      {"extra flags", kSunday + TimeFromHms(13, 0, 0), 0, 0x30, Bytes({0x31, 0x0E, 0x10, 0})},
      {"sub-second above a byte", kSunday, 300, 0, Bytes({0x00, 0x00, 0x00, 0xFF})},
      {"negative sub-second", kSunday, -1, 0, Bytes({0x00, 0x00, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeSiTime(c.date_time, c.sub_second, c.extra), c.bytes) << c.name;
  }
}

// Before 2000 and up to nine seconds into it, the weekday field is 7 (0x0E, or 0x0F in the
// afternoon). Ten seconds in gives Saturday.
TEST(SiCodecEncodeSiTime, NoDayUpToNineSecondsInto2000) {
  const double y2k = DateFromYmd(2000, 1, 1);
  struct Case {
    double date_time;
    std::string bytes;
  };
  const Case cases[] = {
      {y2k + TimeFromHms(0, 0, 9), Bytes({0x0E, 0x00, 0x09, 0})},
      {y2k + TimeFromHms(0, 0, 10), Bytes({0x0C, 0x00, 0x0A, 0})},  // a Saturday
      {y2k - 1 + TimeFromHms(13, 0, 0), Bytes({0x0F, 0x0E, 0x10, 0})},
      {0, Bytes({0x0E, 0x00, 0x00, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeSiTime(c.date_time, 0, 0), c.bytes) << host::FormatYmdHms(c.date_time);
  }
}

// The date is the one with weekday w from one day after to five days before the clock's today.
// Wednesday with w 4 gives tomorrow, and with w 5 five days back. A w of 7 gives 2000-01-01.
TEST(SiCodecGetSiTime, DateFromDayOfWeek) {
  struct Case {
    double today;
    int w;
    double expected;
  };
  const double wednesday = DateFromYmd(2024, 5, 1);
  const Case cases[] = {
      {wednesday, 3, wednesday},      // today
      {wednesday, 4, wednesday + 1},  // tomorrow
      {wednesday, 2, wednesday - 1},  // yesterday
      {wednesday, 1, wednesday - 2},
      {wednesday, 0, wednesday - 3},
      {wednesday, 6, wednesday - 4},
      {wednesday, 5, wednesday - 5},  // five days back
      {kSunday, 6, kSunday - 1},
      {kSunday, 1, kSunday + 1},
      {kSunday, 2, kSunday - 5},
      {kSunday - 1, 0, kSunday},                                // Saturday: Sunday is tomorrow
      {DateFromYmd(2024, 1, 1), 6, DateFromYmd(2023, 12, 30)},  // back over the year
      {wednesday, 7, DateFromYmd(2000, 1, 1)},                  // no day of week
  };
  for (const Case& c : cases) {
    TestWorld world;
    world.clock.Set(c.today + TimeFromHms(17, 30, 0));
    // The weekday goes in bits 1 to 3 and the time bytes are zero, so each result is midnight.
    const std::string bytes = Bytes({c.w << 1, 0x00, 0x00});
    EXPECT_EQ(host::FormatYmdHms(GetSiTime(world.clock, world.log, bytes)),
              host::FormatYmdHms(c.expected))
        << "today " << host::FormatYmd(c.today) << ", w " << c.w;
  }
}

// The seconds are added to the chosen date, plus half a day when the afternoon bit is set. 43200 s
// is still accepted.
TEST(SiCodecGetSiTime, HalfDayAndSeconds) {
  TestWorld world;
  const double wednesday = DateFromYmd(2024, 5, 1);
  world.clock.Set(wednesday + TimeFromHms(10, 0, 0));
  struct Case {
    std::string bytes;
    double expected;
  };
  const Case cases[] = {
      // TD 0x0B: Friday, afternoon; 0x0E10 = 3600 s.
      {Bytes({0x0B, 0x0E, 0x10}), wednesday - 5 + TimeFromHms(13, 0, 0)},
      {Bytes({0x06, 0x0E, 0x10}), wednesday + TimeFromHms(1, 0, 0)},
      {Bytes({0x06, 0xA8, 0xC0}), wednesday + 0.5},  // 43200 s is still valid
      {Bytes({0x06, 0x00, 0x00, 0x99}), wednesday},  // bytes after TL are ignored
      {Bytes({0x06, 0x0E}), wednesday},              // too short: today at midnight
      {"", wednesday},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::FormatYmdHms(GetSiTime(world.clock, world.log, c.bytes)),
              host::FormatYmdHms(c.expected));
  }
  EXPECT_EQ(world.log.messages().size(), 0u);
}

// Seconds above 43200 log a warning holding the two time bytes in hex, and GetSiTime returns the
// clock's now.
TEST(SiCodecGetSiTime, InvalidSecondsWarnAndGiveNow) {
  TestWorld world;
  const double now = DateFromYmd(2024, 5, 1) + TimeFromHms(10, 11, 12.5);
  world.clock.Set(now);
  const std::string invalid[] = {Bytes({0x0B, 0xEE, 0xEE}), Bytes({0x00, 0xA8, 0xC1})};
  const char* hex[] = {"EEEE", "A8C1"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(GetSiTime(world.clock, world.log, invalid[i]), now);
    const runtime::MessageEntry& entry = world.log.messages().newest();
    EXPECT_EQ(
        entry.text.substr(11),
        std::string("GetSiTime.WARNING: The received punch includes an invalid timestamp! (0x") +
            hex[i] + ")");
    EXPECT_EQ(entry.colour, runtime::colour::kWarning);
  }
}

// A punch of code 31, chip 2000000, Sunday 13:00:00 and sub-second 128, by a finish station.
core::PunchRecord SamplePunch() {
  core::PunchRecord record;
  record.CodeNr = 31;
  record.ChipNr = 2000000;
  record.StationMode = 4;
  record.PunchTime = kSunday + TimeFromHms(13, 0, 0);
  record.PunchSubSec = 128;
  return record;
}

// The extended record holds D3, two code bytes (0x80 set with mode), the chip with its type byte,
// the four time bytes and three trailing bytes. Without mode, counter 3 gives 3 × 8 = 00 00 18,
// and 0x12345 × 8 gives 09 1A 28.
TEST(SiCodecTransRec, UnframedWithAndWithoutMode) {
  const core::PunchRecord record = SamplePunch();
  EXPECT_EQ(
      BuildTransRec(record, false, false, 3),
      Bytes({0xD3, 0x00, 0x1F, 0x02, 0x1E, 0x84, 0x80, 0x01, 0x0E, 0x10, 0x80, 0x00, 0x00, 0x18}));
  EXPECT_EQ(
      BuildTransRec(record, true, false, 3),
      Bytes({0xD3, 0x80, 0x1F, 0x02, 0x1E, 0x84, 0x80, 0x01, 0x0E, 0x10, 0x80, 0x44, 0x00, 0x01}));
  // The backup address is the chip counter × 8 in three bytes.
  EXPECT_EQ(BuildTransRec(record, false, false, 0x12345).substr(11), Bytes({0x09, 0x1A, 0x28}));
}

// The framed record is FF, 02, D3, the length 0x0D, the 13 parameter bytes, a CRC over command,
// length and parameters, and 03, which makes 20 bytes.
TEST(SiCodecTransRec, FramedBeginsWithWakeupAndCarriesCrc) {
  const core::PunchRecord record = SamplePunch();
  const std::string parameters = BuildTransRec(record, true, false, 0).substr(1);
  const std::string framed = BuildTransRec(record, true, true, 0);
  ASSERT_EQ(framed.size(), 1u + 1 + 2 + 13 + 2 + 1);
  EXPECT_EQ(framed.substr(0, 4), Bytes({0xFF, 0x02, 0xD3, 0x0D}));
  EXPECT_EQ(framed.substr(4, 13), parameters);
  EXPECT_EQ(ReadBigEndian(framed, 17, 2), Crc(Bytes({0xD3, 0x0D}) + parameters));
  EXPECT_EQ(framed.back(), '\x03');
}

// The code is clamped to 1023 so it stays below the mode bit, and a negative code becomes 0.
TEST(SiCodecTransRec, CodeNumbersAboveTenBitsAreSentAs1023) {
  struct Case {
    std::int32_t code_nr;
    bool with_mode;
    std::string code_bytes;
  };
  const Case cases[] = {
      {1500, false, Bytes({0x03, 0xFF})}, {1500, true, Bytes({0x83, 0xFF})},
      {1024, false, Bytes({0x03, 0xFF})}, {1023, false, Bytes({0x03, 0xFF})},
      {-1, false, Bytes({0x00, 0x00})},  // never a false mode bit
  };
  core::PunchRecord record = SamplePunch();
  for (const Case& c : cases) {
    record.CodeNr = c.code_nr;
    EXPECT_EQ(BuildTransRec(record, c.with_mode, false, 0).substr(1, 2), c.code_bytes) << c.code_nr;
  }
}

// The record is 12 bytes, and the last two are a CRC over the first ten. A series chip like 312345
// goes in as 03 30 39.
TEST(SiCodecBaseTransRec, LayoutAndCrc) {
  core::PunchRecord record = SamplePunch();
  record.ChipNr = 312345;
  const std::string bytes = BuildBaseTransRec(record);
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 10),
            Bytes({0x53, 0x01, 0x1F, 0x03, 0x30, 0x39, 0x00, 0x0E, 0x10, 0x0A}));
  EXPECT_EQ(ReadBigEndian(bytes, 10, 2), Crc(bytes.substr(0, 10)));
}

// The code byte clamps to 0..255. The sub-second is scaled from 256ths to twentieths, with halves
// rounded to even: 128 gives 10, 96 gives 7.5 → 8, and 32 gives 2.5 → 2.
TEST(SiCodecBaseTransRec, CodeByteAndSubSecondInTwentieths) {
  struct Case {
    std::int32_t code_nr;
    std::int32_t sub_sec;
    int cn;
    int tss;
  };
  const Case cases[] = {
      {254, 0, 254, 0},  {255, 255, 255, 20},  // 19.92 rounds to 20
      {300, 13, 255, 1}, {31, 32, 31, 2},      // 2.5: halves to even
      {31, 96, 31, 8},   {-3, 0, 0, 0},
  };
  core::PunchRecord record = SamplePunch();
  for (const Case& c : cases) {
    record.CodeNr = c.code_nr;
    record.PunchSubSec = c.sub_sec;
    const std::string bytes = BuildBaseTransRec(record);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), c.cn) << c.code_nr;
    EXPECT_EQ(static_cast<unsigned char>(bytes[9]), c.tss) << c.sub_sec;
  }
}

}  // namespace
}  // namespace si
