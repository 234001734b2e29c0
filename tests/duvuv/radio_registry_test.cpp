#include "duvuv/radio_registry.h"

#include <gtest/gtest.h>

#include "host/fake_clock.h"

namespace duvuv {
namespace {

struct RadioRegistryTest : ::testing::Test {
  RadioRegistryTest() {
    registry.SetModeNamer([](std::int32_t mode, std::int32_t) {
      return mode == 2 ? std::string("Control") : std::string("Control?");
    });
  }
  host::FakeClock clock;  // 2024-05-01 10:00:00
  RadioRegistry registry{clock};
};

TEST_F(RadioRegistryTest, HeaderLineIsThereFromTheStart) {
  ASSERT_EQ(registry.SeenCount(), 1);
  const SeenEntry& header = registry.seen().at(RegistryKey{std::int64_t{0}});
  EXPECT_EQ(header.line, "   Nr.  Function\t| LastSeen");
  EXPECT_FALSE(registry.FindStation(0).has_value());
}

TEST_F(RadioRegistryTest, StationsHeardBecomeLinesKeyedByTheirCode) {
  registry.StationHeard(31, 0);
  registry.StationHeard(1023, 2, "", "SerialNr=1");
  registry.StationHeard(9990, 15, "SRR-red");
  ASSERT_EQ(registry.SeenCount(), 4);
  EXPECT_EQ(registry.seen().at(RegistryKey{std::int64_t{31}}).line,
            "    31  Control?\t| 10:00:00");
  EXPECT_EQ(registry.seen().at(RegistryKey{std::int64_t{1023}}).line,
            "1023  Control\t| 10:00:00");
  EXPECT_EQ(registry.seen().at(RegistryKey{std::int64_t{9990}}).line, "SRR-red  9990\t| 10:00:00");
  EXPECT_EQ(registry.Info("$MoreInfo1023"), "SerialNr=1");
  // A number key is not the text of its digits.
  EXPECT_FALSE(registry.Info(RegistryKey{std::string("31")}).has_value());

  // Heard again later without a mode: the mode and name it had stay, the time moves on.
  registry.StationHeard(1023, 5, "ReadOut");
  clock.Advance(65);
  registry.StationHeard(1023, 0);
  EXPECT_EQ(registry.FindStation(1023)->mode, 5);
  EXPECT_EQ(registry.seen().at(RegistryKey{std::int64_t{1023}}).line,
            "1023  ReadOut\t| 10:01:05");
}

}  // namespace
}  // namespace duvuv
