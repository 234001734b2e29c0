#include "net/sirap_receive_buffer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/punch_record.h"
#include "host/date.h"
#include "net/sirap_encoder.h"
#include "runtime/hex.h"
#include "support/test_world.h"

namespace {

using net::SirapVersion;

// The test world's clock stands on Wednesday 2024-05-01 10:00.
const double kToday = host::DateFromYmd(2024, 5, 1);

double At(double date, int h, int mi, int s) { return date + host::TimeFromHms(h, mi, s); }

std::string V1(const core::PunchRecord& punch) {
  return net::BuildSirapMessage(punch, SirapVersion::kV1, 0, false).bytes;
}
std::string V2(const core::PunchRecord& punch) {
  return net::BuildSirapMessage(punch, SirapVersion::kV2, 0, false).bytes;
}

// What came out of a buffer: code, chip, time, sub-second and version of each punch.
std::string Describe(const net::SirapReceived& r) {
  return fmt::format("v{} {}/{} {} {}", static_cast<int>(r.version), r.punch.CodeNr,
                     r.punch.ChipNr, host::FormatYmdHms(r.punch.PunchTime), r.punch.PunchSubSec);
}

std::vector<std::string> Drain(net::SirapReceiveBuffer& buffer) {
  std::vector<std::string> out;
  while (auto received = buffer.Next()) out.push_back(Describe(*received));
  return out;
}

struct ReceiveBufferTest : ::testing::Test {
  testing_support::TestWorld world;
  net::SirapReceiveBuffer buffer{world.clock, world.log, "Source"};

  int ErrorLines() const {
    const std::string log = world.LogText();
    int count = 0;
    for (auto at = log.find("Source.ERROR: Incomplete or unknown SIRAP-message!");
         at != std::string::npos;
         at = log.find("Source.ERROR: Incomplete or unknown SIRAP-message!", at + 1)) {
      ++count;
    }
    return count;
  }
};

// Three punches: v1, v2 with a sub-second, v1 with code and chip near their limits.
const core::PunchRecord kA{31, 123456, 2, At(kToday, 10, 0, 0), 128};
const core::PunchRecord kB{45, 2100000, 2, At(kToday - 1, 9, 59, 58), 192};
const core::PunchRecord kC{65535, 16777215, 2, At(kToday, 23, 59, 59), 0};
const std::vector<std::string> kExpected = {
    "v1 31/123456 2024-05-01 10:00:00 128",
    "v2 45/2100000 2024-04-30 09:59:58 192",
    "v1 65535/16777215 2024-05-01 23:59:59 0",
};

TEST_F(ReceiveBufferTest, DecodesTheFieldsOfAMessage) {
  struct Case {
    const char* hex;
    SirapVersion version;
    const char* expected;
  };
  const Case cases[] = {
      // 1234567 tenths is 34:17:36.7: the time of day 10:17:36 and 0.7 s (180/256).
      {"00 1F00 40E201 00 03 000000 87D61200", SirapVersion::kV1,
       "v1 31/123456 2024-05-01 10:17:36 180"},
      // The highest bit of the time field is ignored.
      {"00 1F00 40E201 00 03 000000 87D61280", SirapVersion::kV1,
       "v1 31/123456 2024-05-01 10:17:36 180"},
      // Above 1000 hours: the date alone.
      {"00 1F00 40E201 00 03 000000 01512502", SirapVersion::kV1,
       "v1 31/123456 2024-05-01 00:00:00 0"},
      // Day FF: 2000-01-01; 500 hundredths.
      {"00 1F00 40E201 00 FF 000000 F4010000", SirapVersion::kV2,
       "v2 31/123456 2000-01-01 00:00:05 0"},
      // Thursday is tomorrow, Tuesday yesterday, Friday five days back.
      {"00 0100 010000 00 04 000000 00000000", SirapVersion::kV2, "v2 1/1 2024-05-02 00:00:00 0"},
      {"00 0100 010000 00 02 000000 00000000", SirapVersion::kV2, "v2 1/1 2024-04-30 00:00:00 0"},
      {"00 0100 010000 00 05 000000 01000000", SirapVersion::kV2, "v2 1/1 2024-04-26 00:00:00 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    net::SirapReceived received{
        net::DecodeSirapPunch(runtime::ParseHexImage(c.hex), c.version, kToday), c.version};
    EXPECT_EQ(Describe(received), c.expected);
  }
}

TEST_F(ReceiveBufferTest, EveryMessageOnceWhateverTheSplit) {
  const std::string stream = V1(kA) + V2(kB) + V1(kC);
  // Joined in one read.
  buffer.Append(stream);
  EXPECT_EQ(Drain(buffer), kExpected);
  // Split into two reads at every byte.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    net::SirapReceiveBuffer split(world.clock, world.log, "Source");
    split.Append(stream.substr(0, cut));
    std::vector<std::string> out = Drain(split);
    split.Append(stream.substr(cut));
    for (std::string& p : Drain(split)) out.push_back(p);
    EXPECT_EQ(out, kExpected);
    EXPECT_EQ(split.Size(), 0u);
  }
  // One byte at a time.
  net::SirapReceiveBuffer trickle(world.clock, world.log, "Source");
  std::vector<std::string> out;
  for (char byte : stream) {
    trickle.Append(std::string(1, byte));
    for (std::string& p : Drain(trickle)) out.push_back(p);
  }
  EXPECT_EQ(out, kExpected);
  EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(ReceiveBufferTest, UnknownBytesAreLoggedAndTheMessagesAfterThemKept) {
  // Bytes that begin no message; a 0 whose fixed fields fail; a sender header before a
  // message of another type (FF), cut short.
  const std::string not_a_start = runtime::ParseHexImage("FF 41 15");
  const std::string bad_v1 = runtime::ParseHexImage("00 1F00 40E201 07 03 AABBCC 11223344");
  std::string other_type = V2(kB).substr(0, 25);
  other_type[21] = '\xFF';
  buffer.Append(not_a_start + V1(kA) + bad_v1 + V2(kB) + other_type + V1(kC) + "\xEE");
  EXPECT_EQ(Drain(buffer), kExpected);
  // Each run of unknown bytes is one error line with its bytes.
  EXPECT_EQ(ErrorLines(), 4);
  EXPECT_EQ(buffer.SkippedBytes(), not_a_start.size() + bad_v1.size() + other_type.size() + 1);
  EXPECT_NE(world.LogText().find("[3] FF 41 15"), std::string::npos) << world.LogText();
}

TEST_F(ReceiveBufferTest, TheEndOfTheConnectionSettlesWhatWaits) {
  // A stray name length before a v1 message is told from a header at the message's first
  // byte, without waiting for more.
  buffer.Append("\x07" + V1(kA));
  EXPECT_EQ(Drain(buffer), std::vector<std::string>{kExpected[0]});
  EXPECT_EQ(ErrorLines(), 1);
  // A header begun and then nothing more: it waits until the connection ends.
  buffer.Append(std::string("\x05HELLO\0\0", 8));
  EXPECT_EQ(Drain(buffer), std::vector<std::string>{});
  buffer.Finish();
  EXPECT_EQ(Drain(buffer), std::vector<std::string>{});
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(ErrorLines(), 2);

  // An incomplete message at the end: logged and dropped.
  net::SirapReceiveBuffer cut(world.clock, world.log, "Source");
  cut.Append(V2(kB) + V1(kC).substr(0, 9));
  EXPECT_EQ(Drain(cut), std::vector<std::string>{kExpected[1]});
  EXPECT_EQ(cut.Size(), 9u);
  cut.Finish();
  EXPECT_EQ(Drain(cut), std::vector<std::string>{});
  EXPECT_EQ(cut.Size(), 0u);
  EXPECT_EQ(ErrorLines(), 3);
}

TEST_F(ReceiveBufferTest, CapacityBoundsWhatIsHeld) {
  net::SirapReceiveBuffer small(world.clock, world.log, "Source", 64);
  // Four messages (60 bytes) fit; what comes beyond 64 bytes is dropped and logged.
  std::string four;
  for (int i = 0; i < 4; ++i) four += V1(kA);
  EXPECT_EQ(small.Append(four + V1(kC)), 64u);
  EXPECT_EQ(small.DroppedBytes(), 11u);
  EXPECT_EQ(small.Space(), 0u);
  EXPECT_NE(world.LogText().find("Source.ERROR: SIRAP receive buffer full (64 bytes), 11 bytes "
                                 "dropped!"),
            std::string::npos);
  EXPECT_EQ(Drain(small).size(), 4u);
  // Draining frees the space; a reader that takes no more than Space() loses nothing.
  EXPECT_EQ(small.Space(), 60u);
  EXPECT_EQ(small.Append(V2(kB)), 36u);
  small.Finish();
  // The four bytes kept of the cut message end as an incomplete one.
  EXPECT_EQ(Drain(small), std::vector<std::string>{kExpected[1]});

  // Endless garbage never grows the buffer.
  net::SirapReceiveBuffer flood(world.clock, world.log, "Source", 64);
  for (int i = 0; i < 1000; ++i) {
    flood.Append(std::string(static_cast<std::size_t>(flood.Space()), '\xAA'));
    EXPECT_FALSE(flood.Next().has_value());
    ASSERT_EQ(flood.Size(), 0u);
  }
  EXPECT_EQ(flood.DroppedBytes(), 0u);
}

TEST_F(ReceiveBufferTest, RoundTripKeepsEveryField) {
  // Sub-seconds survive to the unit of the version: hundredths (v2) or tenths (v1).
  const core::PunchRecord punches[] = {
      {1, 1, 2, At(kToday, 0, 0, 0), 0},           {999, 500000, 4, At(kToday, 12, 0, 1), 255},
      {31, 7999999, 2, At(kToday + 1, 6, 30, 0), 64}, {250, 16777215, 3, At(kToday - 5, 23, 59, 59), 1},
      {7, 99, 2, At(host::kYear2000Date, 0, 0, 5), 128},
  };
  for (SirapVersion version : {SirapVersion::kV1, SirapVersion::kV2}) {
    for (const core::PunchRecord& punch : punches) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(version) << " " << punch.CodeNr);
      net::SirapReceiveBuffer buffer(world.clock, world.log, "Source");
      buffer.Append(net::BuildSirapMessage(punch, version, 0, false).bytes);
      const auto received = buffer.Next();
      ASSERT_TRUE(received.has_value());
      EXPECT_EQ(received->version, version);
      EXPECT_EQ(received->punch.CodeNr, punch.CodeNr);
      EXPECT_EQ(received->punch.ChipNr, punch.ChipNr);
      EXPECT_EQ(host::FormatYmdHms(received->punch.PunchTime),
                host::FormatYmdHms(punch.PunchTime));
      const double unit = version == SirapVersion::kV1 ? 25.6 : 2.56;
      EXPECT_LE(received->punch.PunchSubSec, punch.PunchSubSec);
      EXPECT_GT(received->punch.PunchSubSec + unit, punch.PunchSubSec);
    }
  }
}

TEST_F(ReceiveBufferTest, AVersion2MessageCutShortAtTheEndBecomesNoPunch) {
  // The zeros of a short sender name ("MeOS": 16 of them) must not be read as a version 1
  // message when the connection ends in the middle of the message.
  std::string header(21, '\0');
  header.replace(0, 5, "\x04MeOS");
  buffer.Append(header + V1(kA).substr(0, 7));
  EXPECT_EQ(Drain(buffer), std::vector<std::string>{});
  buffer.Finish();
  EXPECT_EQ(Drain(buffer), std::vector<std::string>{});
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(ErrorLines(), 1);
}

}  // namespace
