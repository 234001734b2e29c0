/*
 * Checks RadioRegistry on a fake clock. It tests the header entry that exists from construction,
 * how stations heard become lines keyed by their code number, and how later hearings keep the
 * earlier mode and name. It also checks that Remove takes an entry's name key and its prefixed
 * facts but leaves unrelated facts, and that a note counts SRR modules heard in the last minute.
 * The mode namer is set in the fixture before any station is heard.
 */
#include "duvuv/radio_registry.h"

#include <gtest/gtest.h>

#include "host/fake_clock.h"

namespace duvuv {
namespace {

struct RadioRegistryTest : ::testing::Test {
  RadioRegistryTest() {
    // Mode 2 is "Control" and every other mode "Control?", so a line shows whether the mode given
    // was used.
    registry.SetModeNamer([](std::int32_t mode, std::int32_t) {
      return mode == 2 ? std::string("Control") : std::string("Control?");
    });
  }
  host::FakeClock clock;  // 2024-05-01 10:00:00
  RadioRegistry registry{clock};
};

TEST_F(RadioRegistryTest, HeaderLineIsThereFromTheStart) {
  // The header is the only entry at first. It sits at number key 0 but is not a station.
  ASSERT_EQ(registry.SeenCount(), 1);
  const SeenEntry& header = registry.seen().at(RegistryKey{std::int64_t{0}});
  EXPECT_EQ(header.line, "   Nr.  Function\t| LastSeen");
  EXPECT_FALSE(registry.FindStation(0).has_value());
}

// A code below 1000 is right-aligned in six places, as "    31", while 1023 is not padded. An SRR
// module's line puts its name before the code. Mode 0 is passed to the namer like any other mode.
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
  // Advance takes seconds: 65 s moves 10:00:00 to 10:01:05.
  clock.Advance(65);
  // Mode 0 here keeps the mode 5 and the name "ReadOut" from the hearing before, and only the time
  // changes.
  registry.StationHeard(1023, 0);
  EXPECT_EQ(registry.FindStation(1023)->mode, 5);
  EXPECT_EQ(registry.seen().at(RegistryKey{std::int64_t{1023}}).line,
            "1023  ReadOut\t| 10:01:05");
}


// Station 31's own fact, the "Control" name key that points elsewhere, and "$Battery31" are all
// that remain after the radio is removed. That makes three info entries.
TEST_F(RadioRegistryTest, RemovingAnEntryTakesItsNameKeyAndItsSixFacts) {
  const std::string key = "R.4B 04 01 17";
  registry.Special(key, "Duvuv #4123", clock.Now());
  registry.SetInfo(key, "Hops=2, Latency=0.4s, Signal=-52.5 dBm (+:Good)");
  registry.SetInfo("Duvuv #4123", key);
  for (const char* prefix : kFactPrefixes) registry.SetInfo(prefix + key, "x");
  registry.SetInfo("31", "Received from Duvuv #4123");  // the station's own fact stays
  registry.StationHeard(31, 2);
  registry.SetInfo("Control", "unrelated");  // a name key that leads elsewhere stays
  registry.SetInfo("$Battery31", ", Battery=3.91 V:Full");

  EXPECT_TRUE(registry.Remove(RegistryKey{key}));
  EXPECT_FALSE(registry.seen().contains(RegistryKey{key}));
  EXPECT_EQ(registry.info().size(), 3u);
  EXPECT_TRUE(registry.HasInfo("31"));
  EXPECT_TRUE(registry.HasInfo("Control"));

  // Removing station 31 also takes its "$Battery31" fact, while "Control" still stays.
  EXPECT_TRUE(registry.Remove(RegistryKey{std::int64_t{31}}));
  EXPECT_FALSE(registry.HasInfo("$Battery31"));
  EXPECT_TRUE(registry.HasInfo("Control"));
  // The header stays; a key not shown is no error.
  EXPECT_FALSE(registry.Remove(RegistryKey{std::int64_t{0}}));
  EXPECT_FALSE(registry.Remove(RegistryKey{key}));
  EXPECT_EQ(registry.SeenCount(), 1);
}

// Each new SRR line adds one note. 9990 is 61 s old by then and drops out, so 9991 counts 1.
// Hearing 9991 again adds no note, 9992 counts 2, and station 31 adds none.
TEST_F(RadioRegistryTest, NewSrrModuleCountsThoseHeardInTheLastMinute) {
  std::vector<std::string> notes;
  registry.SetNoteSink([&](const std::string& text) { notes.push_back(text); });
  registry.StationHeard(9990, 2, "SRR-red");
  clock.Advance(61);
  registry.StationHeard(9991, 2, "SRR-blue");
  registry.StationHeard(9991, 2, "SRR-blue");  // heard again: no new line
  registry.StationHeard(9992, 2, "SRR-green");
  registry.StationHeard(31, 2);  // not an SRR module
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Source: SRR-modules seen in the last 60 seconds: 1",
                       "Source: SRR-modules seen in the last 60 seconds: 1",
                       "Source: SRR-modules seen in the last 60 seconds: 2"}));
}

}  // namespace
}  // namespace duvuv
