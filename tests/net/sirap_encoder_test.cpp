/*
 * Checks the SIRAP punch encoder byte by byte. Each table case decides finish translation from
 * kind, port and setting text the way the settings code does, and reads a zero time for version 1
 * only. It then builds the message and compares it with the expected hex, with the fixed sender
 * header in front for version 2. Further tests show that version 2 ignores any zero time, and that
 * SirapPunch returns the built bytes while logging a line only when a finish code is really
 * translated.
 */
#include "net/sirap_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "core/punch_record.h"
#include "host/date.h"
#include "net/sirap_settings.h"
#include "ports/port_kind.h"
#include "runtime/hex.h"
#include "support/test_world.h"

namespace {

using net::SirapVersion;
using ports::kind::kSIRAPv1;
using ports::kind::kSIRAPv2;

// The sender header of every version 2 message: name length 9, "Zeb.Duvuv", zeros.
const std::string kHeader = "09 5A 65 62 2E 44 75 76 75 76 00 00 00 00 00 00 00 00 00 00 00";

// Adds a time of day to a date, giving the PunchTime value the cases use; hours, minutes and
// seconds left out default to midnight.
double At(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return host::DateFromYmd(y, m, d) + host::TimeFromHms(h, mi, s);
}

// 2024-05-01 was a Wednesday (day byte 3).
const double kWednesday10 = At(2024, 5, 1, 10);

// One row of the encoding table: a punch, the port kind and port it leaves through, the
// translation setting and zero-time texts, and the 15 expected message bytes as spaced hex.
struct EncodeCase {
  const char* name;
  core::PunchRecord punch;  // CodeNr, ChipNr, StationMode, PunchTime, PunchSubSec
  // kSIRAPv1 selects version 1, with tenths and a zero time; the only other kind in the table,
  // kSIRAPv2, gives hundredths and the sender header.
  std::int32_t kind;
  // Matters only when the setting is automatic: in these cases a version 1 port of 10000 or 10001
  // keeps the finish code, and port 10002 gets 999.
  std::int32_t port;
  // Read case-insensitively: "yes" forces translation, "NO" and "OFF" prevent it, and empty or
  // "AUTO" leave it to kind and port.
  const char* translate_setting;
  const char* zero_time;  // the address's third part
  // The 15 bytes of the punch message (version 2: after the header).
  const char* message;
};

// type | code | chip | 0 | day | 0 0 0 | time (LE)
const EncodeCase kCases[] = {
    {"control punch, tenths", {31, 123456, 2, kWednesday10, 128}, kSIRAPv1, 10001, "AUTO", "0",
     "00 1F00 40E201 00 03 000000 457E0500"},  // 360005 tenths
    {"control punch, hundredths", {31, 123456, 2, kWednesday10, 128}, kSIRAPv2, 10000, "AUTO", "",
     "00 1F00 40E201 00 03 000000 B2EE3600"},  // 3600050 hundredths
    {"finish, v1 AUTO on port 10001: not translated", {100, 123456, 4, kWednesday10, 0}, kSIRAPv1,
     10001, "AUTO", "0", "00 6400 40E201 00 03 000000 407E0500"},
    {"finish, v1 AUTO on port 10000: not translated", {100, 123456, 4, kWednesday10, 0}, kSIRAPv1,
     10000, "", "0", "00 6400 40E201 00 03 000000 407E0500"},
    {"finish, v1 AUTO on another port: 999", {100, 123456, 4, kWednesday10, 0}, kSIRAPv1, 10002,
     "AUTO", "0", "00 E703 40E201 00 03 000000 407E0500"},
    {"finish, v1 YES on port 10001: 999", {100, 123456, 4, kWednesday10, 0}, kSIRAPv1, 10001,
     "yes", "0", "00 E703 40E201 00 03 000000 407E0500"},
    {"finish mode 13, v2 AUTO: 999", {100, 123456, 13, kWednesday10, 0}, kSIRAPv2, 10000, "AUTO",
     "", "00 E703 40E201 00 03 000000 80EE3600"},
    {"finish mode 20, v2 OFF: not translated", {100, 123456, 20, kWednesday10, 0}, kSIRAPv2, 10000,
     "OFF", "", "00 6400 40E201 00 03 000000 80EE3600"},
    {"unknown mode, code 30: 999", {30, 123456, 0, kWednesday10, 0}, kSIRAPv2, 10000, "ON", "",
     "00 E703 40E201 00 03 000000 80EE3600"},
    {"unknown mode, code 31: kept", {31, 123456, 0, kWednesday10, 0}, kSIRAPv2, 10000, "ON", "",
     "00 1F00 40E201 00 03 000000 80EE3600"},
    {"unknown mode, code 1: kept", {1, 123456, 0, kWednesday10, 0}, kSIRAPv2, 10000, "ON", "",
     "00 0100 40E201 00 03 000000 80EE3600"},
    {"control mode, code 30: kept", {30, 123456, 2, kWednesday10, 0}, kSIRAPv2, 10000, "ON", "",
     "00 1E00 40E201 00 03 000000 80EE3600"},
    {"zero time 01:00:00", {31, 123456, 2, kWednesday10, 0}, kSIRAPv1, 10001, "NO", "3600",
     "00 1F00 40E201 00 03 000000 A0F10400"},  // 09:00:00
    {"zero time back over midnight: the day before", {31, 123456, 2, At(2024, 5, 1, 0, 30), 0},
     kSIRAPv1, 10001, "NO", "3600", "00 1F00 40E201 00 02 000000 B0E80C00"},  // Tue 23:30
    {"zero time 86400 counts as 0", {31, 123456, 2, kWednesday10, 0}, kSIRAPv1, 10001, "NO",
     "86400", "00 1F00 40E201 00 03 000000 407E0500"},
    {"no date: day FF, time kept", {31, 123456, 2, At(2000, 1, 1, 0, 0, 5), 0}, kSIRAPv2, 10000,
     "NO", "", "00 1F00 40E201 00 FF 000000 F4010000"},  // 500 hundredths
    {"no date: zero time not taken off", {31, 123456, 2, At(2000, 1, 1, 0, 0, 5), 0}, kSIRAPv1,
     10001, "NO", "3600", "00 1F00 40E201 00 FF 000000 32000000"},
    {"no time, v2", {31, 123456, 2, At(2000, 1, 1), 0}, kSIRAPv2, 10000, "NO", "",
     "00 1F00 40E201 00 FF 000000 012A7515"},  // 360000001
    {"no time, v1", {31, 123456, 2, 0.0, 0}, kSIRAPv1, 10001, "NO", "0",
     "00 1F00 40E201 00 FF 000000 01512502"},  // 36000001
    {"sub-second 255, hundredths", {31, 123456, 2, kWednesday10, 255}, kSIRAPv2, 10000, "NO", "",
     "00 1F00 40E201 00 03 000000 E3EE3600"},  // 3600099
    {"sub-second 255, tenths", {31, 123456, 2, kWednesday10, 255}, kSIRAPv1, 10001, "NO", "0",
     "00 1F00 40E201 00 03 000000 497E0500"},  // 360009
    {"sub-second 1 is below a hundredth", {31, 123456, 2, kWednesday10, 1}, kSIRAPv2, 10000, "NO",
     "", "00 1F00 40E201 00 03 000000 80EE3600"},
    {"Sunday, last second", {31, 123456, 2, At(2024, 5, 5, 23, 59, 59), 0}, kSIRAPv2, 10000, "NO",
     "", "00 1F00 40E201 00 00 000000 9CD58300"},
    {"Saturday, midnight", {31, 123456, 2, At(2024, 5, 4), 0}, kSIRAPv2, 10000, "NO", "",
     "00 1F00 40E201 00 06 000000 00000000"},
    {"code and chip cut to 16 and 24 bits", {70000, 16777217, 2, kWednesday10, 0}, kSIRAPv1, 10001,
     "NO", "0", "00 7011 010000 00 03 000000 407E0500"},
};

TEST(SirapEncoder, BuildsEveryByteOfTheMessage) {
  for (const EncodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The table holds only the two SIRAP kinds, so anything that is not v1 is built as v2.
    const SirapVersion version = c.kind == kSIRAPv1 ? SirapVersion::kV1 : SirapVersion::kV2;
    const net::FinishTranslation translation =
        net::DecideFinishTranslation(c.kind, c.port, c.translate_setting);
    // Version 2 cases never parse their zero_time; for "86400" SirapZeroTime yields 0, so a 10:00
    // punch stays at 10:00.
    const double zero_time = version == SirapVersion::kV1 ? net::SirapZeroTime(c.zero_time) : 0;
    const net::SirapMessage message =
        net::BuildSirapMessage(c.punch, version, zero_time, translation.translate);
    // The header and the message are joined with a blank so that ParseHexImage reads one
    // continuous run of hex.
    const std::string expected =
        (version == SirapVersion::kV2 ? kHeader + " " : std::string()) + c.message;
    // Both sides are shown as hex, so a failure prints the differing bytes readably instead of as
    // raw binary.
    EXPECT_EQ(runtime::HexDump(message.bytes, true),
              runtime::HexDump(runtime::ParseHexImage(expected), true));
  }
}

TEST(SirapEncoder, VersionTwoHasNoZeroTime) {
  // A zero time handed to a version 2 message changes nothing.
  const core::PunchRecord punch{31, 123456, 2, kWednesday10, 0};
  // A nonzero zero time, which would shift a version 1 time, must leave the version 2 bytes equal
  // to those built with zero.
  EXPECT_EQ(net::BuildSirapMessage(punch, SirapVersion::kV2, 1.0 / 24, true).bytes,
            net::BuildSirapMessage(punch, SirapVersion::kV2, 0, true).bytes);
}

// SirapPunch must return exactly the bytes of BuildSirapMessage and log one line naming the target
// and both codes when the finish is translated.
TEST(SirapEncoder, SirapPunchLogsTheTranslationOnly) {
  testing_support::TestWorld world;
  const core::PunchRecord finish{100, 123456, 4, kWednesday10, 0};
  const std::string bytes =
      net::SirapPunch(world.log, true, "Target3", finish, SirapVersion::kV1, 0, true);
  EXPECT_EQ(bytes, net::BuildSirapMessage(finish, SirapVersion::kV1, 0, true).bytes);
  EXPECT_NE(world.LogText().find(
                "Target3.SirapPunch: Translating CodeNr=100 to special FinishCodeNr=999!"),
            std::string::npos);

  testing_support::TestWorld quiet;
  // Translation off: the finish keeps code 100, so no translation line may appear.
  net::SirapPunch(quiet.log, true, "Target3", finish, SirapVersion::kV1, 0, false);
  const core::PunchRecord control{31, 123456, 2, kWednesday10, 0};
  // Translation on, but a mode 2 punch with code 31 is not translated, so again nothing is logged.
  net::SirapPunch(quiet.log, true, "Target3", control, SirapVersion::kV1, 0, true);
  EXPECT_EQ(quiet.LogText().find("Translating"), std::string::npos);
}

}  // namespace
