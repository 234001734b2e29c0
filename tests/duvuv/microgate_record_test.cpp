#include "duvuv/microgate_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace duvuv::microgate;

TEST(MicrogateRecord, TypeAndName) {
  struct Case {
    std::string record;
    const char* type;
    const char* name;
  };
  const Case cases[] = {
      {"\x14 000000D101112", "000", ".Tick"},
      {"\x17R  000E REI2", "00", ".Error"},
      {"\x18R 0E1239999R", "0E1", ".Response"},
      {"\x12R SF  00012", "SF ", ".Static"},
      {"\x10R  SO 00012", "SO", ".Punch"},
      {"\x10R  XY", "XY", ".Unknown"},
      {"\x10R", "", ".Unknown"},  // too short for a type
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordType(c.record), c.type) << c.record;
    EXPECT_EQ(RecordName(RecordType(c.record)), c.name) << c.record;
  }
}

// Only the records of a time carry a punch: the identification and the response never, even
// when their type text would let them through.
TEST(MicrogateRecord, WhichRecordsCarryAPunch) {
  EXPECT_TRUE(CarriesPunch("\x14 000000D"));
  EXPECT_TRUE(CarriesPunch("\x12R SF"));
  EXPECT_TRUE(CarriesPunch("\x10R  SO"));
  EXPECT_FALSE(CarriesPunch("\x17R  000E"));
  EXPECT_FALSE(CarriesPunch("\x18R 0E1239999R"));
  EXPECT_FALSE(CarriesPunch("\x10R  XY"));
  EXPECT_FALSE(CarriesPunch(""));
}

// A number field is digits after optional leading blanks; anything else is damage, never a
// different number.
TEST(MicrogateRecord, NumberFields) {
  struct Case {
    const char* field;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"00345", 345}, {"  345", 345}, {"99999", 99999}, {"00000", 0},
      {"003 5", std::nullopt},  // a blank inside
      {"0034A", std::nullopt}, {"-0345", std::nullopt}, {"     ", std::nullopt},
      {"0\x00" "345", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string record = "1234567" + std::string(c.field, 5) + "tail";
    EXPECT_EQ(Number(record, 8, 5), c.value) << c.field;
  }
  EXPECT_EQ(Number("12345", 4, 3), std::nullopt);  // the field runs past the end
  EXPECT_EQ(Number("12345", 9, 1), std::nullopt);
}

TEST(MicrogateRecord, ProgramModeLetters) {
  struct Case {
    char letter;
    ProgramMode::Kind kind;
    bool skip_checks;
    int seconds;
  };
  const Case cases[] = {
      {' ', ProgramMode::kTimeOfDay, false, 0}, {'0', ProgramMode::kTimeOfDay, false, 0},
      {'C', ProgramMode::kTimeOfDay, false, 0}, {'K', ProgramMode::kTimeOfDay, true, 0},
      {'1', ProgramMode::kIgnored, true, 0},    {'2', ProgramMode::kIgnored, true, 0},
      {'a', ProgramMode::kNoDate, true, 0},     {'P', ProgramMode::kNoDate, true, 1},
      {'A', ProgramMode::kNoDate, true, 2},     {'Q', ProgramMode::kNoDate, true, 4},
      {'c', ProgramMode::kUnknown, true, 0},    {'3', ProgramMode::kUnknown, true, 0},
      {'\r', ProgramMode::kUnknown, true, 0},
  };
  for (const Case& c : cases) {
    const ProgramMode mode = ModeOfLetter(c.letter);
    EXPECT_EQ(mode.kind, c.kind) << c.letter;
    EXPECT_EQ(mode.skip_checks, c.skip_checks) << c.letter;
    EXPECT_EQ(mode.seconds, c.seconds) << c.letter;
  }
}

TEST(MicrogateRecord, ChannelsAndFractions) {
  struct Channel {
    std::int64_t channel;
    std::int32_t code, mode;
  };
  const Channel channels[] = {{0, 1, kStartMode},     {1, 1, 2},     {31, 31, 2},
                              {254, 254, 2},          {255, 10, kFinishMode},
                              {999, 10, kFinishMode}};
  for (const Channel& c : channels) {
    EXPECT_EQ(StationOfChannel(c.channel).code_nr, c.code) << c.channel;
    EXPECT_EQ(StationOfChannel(c.channel).station_mode, c.mode) << c.channel;
  }
  const std::pair<std::int64_t, std::int32_t> fractions[] = {
      {0, 0}, {39, 0}, {40, 1}, {2500, 64}, {5000, 128}, {9999, 255}};
  for (const auto& [fraction, sub_second] : fractions)
    EXPECT_EQ(SubSecond(fraction), sub_second) << fraction;
}

// A record shorter than its layout (only ComRead's cut keeps them whole) is damage, not a
// punch of whatever the missing bytes would make.
TEST(MicrogateRecord, ShortRecordsAreDamaged) {
  const std::string whole = "\x10R  SO 0001200345000000000031C101112250000000000\r\n  ";
  ASSERT_EQ(DecodeTimeRecord(whole, 0).outcome, Decoded::kPunch);
  for (std::size_t size : {30u, 35u, 39u, 20u}) {
    const Decoded decoded = DecodeTimeRecord(whole.substr(0, size), 0);
    EXPECT_NE(decoded.outcome, Decoded::kPunch) << size;
  }
  EXPECT_EQ(DecodeTimeRecord("\x14 000000D1011", 0).outcome, Decoded::kDamaged);
}

}  // namespace
