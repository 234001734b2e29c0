/*
 * Checks how TokenSubstitution turns a template into text for one punch: built-in tokens come from
 * the PunchRecord and the clock, the station name from StationModes and its registry, and user
 * tokens from the [SubstitutionTokens] section of the settings. The fixture wires a TestWorld, a
 * one-station registry, StationModes and TokenSubstitution together and runs each template against
 * its own record, which a call can change. Later tests look at the INI file, its read count and
 * the log to show when the settings are touched.
 */
#include "core/substitute_tokens.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/station_modes.h"
#include "host/date.h"
#include "support/test_world.h"

namespace core {
namespace {

using testing_support::TestWorld;

// A registry that knows one station.
class OneStationRegistry final : public StationRegistry {
 public:
  // Only the one code a test sets is known, so every other code reaches the not-found path of the
  // name lookup.
  std::optional<StationEntry> FindStation(std::int32_t code_nr) const override {
    if (code_nr != code) return std::nullopt;
    return entry;
  }
  // Starting at -1 means the sample punch's code 31 finds nothing until a test sets it.
  std::int32_t code = -1;
  StationEntry entry;
};

// CodeNr 31, ChipNr 123456, StationMode 2, 2024-05-01 10:07:03 and 128/256 s.
PunchRecord SamplePunch() {
  PunchRecord record;
  record.CodeNr = 31;
  record.ChipNr = 123456;
  record.StationMode = 2;
  // The time of day is a fraction of a day added to the day number, as the leap-day row's +0.5 for
  // noon shows.
  record.PunchTime = host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3);
  record.PunchSubSec = 128;
  return record;
}

class SubstituteTokensTest : public testing::Test {
 protected:
  // The fixture's record is passed, so a name lookup inside one call can change it for the next
  // call in the same test.
  std::string Substitute(std::string_view text, int flags = kBuiltInTokens) {
    return tokens.SubstituteTokens(text, record, flags);
  }

  TestWorld world;
  OneStationRegistry registry;
  // Members are built in declaration order, so world and registry exist before modes, and modes
  // before tokens.
  StationModes modes{world.settings, world.window, registry};
  TokenSubstitution tokens{world.settings, modes, world.clock};
  PunchRecord record = SamplePunch();
};

TEST_F(SubstituteTokensTest, TheArrivalLine) {
  EXPECT_EQ(Substitute("ChipNr=%ChipNr%, CodeNr=%CodeNr%, Time=%PunchTime%.%PunchSubSec%"),
            "ChipNr=123456, CodeNr=31, Time=10:07:03.500");
}

struct BuiltInCase {
  const char* name;
  std::function<void(PunchRecord&)> change;
  const char* text;
  const char* expected;
};

TEST_F(SubstituteTokensTest, BuiltInTokens) {
  const double may1 = host::DateFromYmd(2024, 5, 1);
  auto at = [](double time) { return [time](PunchRecord& r) { r.PunchTime = time; }; };
  auto sub_sec = [](int value) { return [value](PunchRecord& r) { r.PunchSubSec = value; }; };
  auto mode = [](int value) { return [value](PunchRecord& r) { r.StationMode = value; }; };
  auto same = [](PunchRecord&) {};
  // Thousandths are cut, not rounded: 255 * 1000 / 256 = 996.09 gives 996, 1 gives 3.9 shown as
  // 003, and 26 gives 101.56 shown as 101. Hex is uppercase with at least two digits, and -1 shows
  // as its 32-bit pattern. 23:59:59.6 rounds to the next midnight, so seconds, time and date
  // change together. In the half-token row "%CodeNr %" is no token, yet its closing percent still
  // opens %ChipNr%.
  const BuiltInCase cases[] = {
      {"every token once", same,
       "%CodeNr%|%ChipNr%|%PunchTime%|%PunchSec%|%PunchSubSec%|%PunchDate%|%StationModeNum%|"
       "%StationModeHex%|%StationMode%",
       "31|123456|10:07:03|36423|500|2024-05-01|2|0x02|Control"},
      {"repeated and adjacent", same, "%CodeNr%%CodeNr%-%ChipNr%%CodeNr%", "3131-12345631"},
      {"sub-second 255", sub_sec(255), "%PunchSubSec%", "996"},
      {"sub-second 0", sub_sec(0), "%PunchSubSec%", "000"},
      {"sub-second 1", sub_sec(1), "%PunchSubSec%", "003"},
      {"sub-second 26", sub_sec(26), "%PunchSubSec%", "101"},
      {"mode hex 4", mode(4), "%StationModeHex%", "0x04"},
      {"mode hex 20", mode(20), "%StationModeHex%", "0x14"},
      {"mode hex 255", mode(255), "%StationModeHex%", "0xFF"},
      {"mode hex 0", mode(0), "%StationModeHex%", "0x00"},
      {"mode hex 256", mode(256), "%StationModeHex%", "0x100"},
      {"mode hex negative", mode(-1), "%StationModeHex%", "0xFFFFFFFF"},
      {"mode number 0", mode(0), "%StationModeNum%", "0"},
      {"seconds at midnight", at(may1), "%PunchSec% %PunchTime%", "0 00:00:00"},
      {"last second of the day", at(may1 + host::TimeFromHms(23, 59, 59)),
       "%PunchSec% %PunchTime% %PunchDate%", "86399 23:59:59 2024-05-01"},
      {"rounding into the next day", at(may1 + host::TimeFromHms(23, 59, 59.6)),
       "%PunchSec% %PunchTime% %PunchDate%", "0 00:00:00 2024-05-02"},
      {"unix epoch at UTC", at(host::kUnixEpochDate), "%PunchUnix%", "0"},
      {"unix time at UTC", same, "%PunchUnix%", "1714558023"},
      {"leap day", at(host::DateFromYmd(2024, 2, 29) + 0.5), "%PunchDate% %PunchTime%",
       "2024-02-29 12:00:00"},
      {"other case stays", same, "%codenr% %CHIPNR% %Punchtime%", "%codenr% %CHIPNR% %Punchtime%"},
      {"unknown tokens stay", same, "%Venue% %NewLine% %AppPath% 100%",
       "%Venue% %NewLine% %AppPath% 100%"},
      {"half tokens stay", same, "%CodeNr %ChipNr% CodeNr%", "%CodeNr 123456 CodeNr%"},
      {"no tokens", same, "plain text", "plain text"},
      {"empty", same, "", ""},
  };
  for (const BuiltInCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting first keeps one row's change from reaching the rows after it.
    record = SamplePunch();
    c.change(record);
    EXPECT_EQ(Substitute(c.text), c.expected);
  }
}

TEST_F(SubstituteTokensTest, UnixTimeUsesTheCurrentOffsetToUtc) {
  // The bias is in minutes: -120 takes 7200 s off 1714558023, giving 1714550823, and 300 puts the
  // local epoch at 18000.
  world.clock.SetUtcBiasMinutes(-120);  // local time is UTC+2
  EXPECT_EQ(Substitute("%PunchUnix%"), "1714550823");
  world.clock.SetUtcBiasMinutes(300);  // UTC-5
  record.PunchTime = host::kUnixEpochDate;
  EXPECT_EQ(Substitute("%PunchUnix%"), "18000");
}

TEST_F(SubstituteTokensTest, StationModeNamesTheModeAndFillsInWhatTheRegistryKnows) {
  registry.code = 31;
  registry.entry = {18, "Control+"};
  record.StationMode = 0;
  // Only the name lookup fills in the mode, and only when the template asks for it.
  EXPECT_EQ(Substitute("%StationModeNum%"), "0");
  EXPECT_EQ(record.StationMode, 0);
  // The number and hex tokens come before the name, so they still show the mode as it was.
  EXPECT_EQ(Substitute("%StationModeNum% %StationMode% %StationModeHex%"), "0 Control+ 0x00");
  // The lookup wrote the registry's mode 18 into the record, so the next call prints 18 and 0x12.
  EXPECT_EQ(record.StationMode, 18);
  EXPECT_EQ(Substitute("%StationModeNum% %StationModeHex%"), "18 0x12");

  record = SamplePunch();
  record.StationMode = 0;
  record.CodeNr = 45;
  // Code 45 is unknown to the registry, so the name gets a question mark and the mode stays 0.
  EXPECT_EQ(Substitute("%StationMode%"), "Control?");
  EXPECT_EQ(record.StationMode, 0);
  EXPECT_TRUE(world.window.input_prompts().empty());  // naming a mode never asks
}

TEST_F(SubstituteTokensTest, UserTokens) {
  // The value is all after the first '=', a '#' inside a value is kept, a line starting with '#'
  // is skipped, an empty name leaves %% alone, and keys of other sections are not seen.
  world.WriteIni(
      "[SubstitutionTokens]\n"
      "Venue=Forest # north\n"
      "#Event=Hidden\n"
      "Event=Spring Cup at %Venue% and %Area%\n"
      "Area=Hill = 3\n"
      "not a token line\n"
      "Chip=%ChipNr%\n"
      "=ForEmptyName\n"
      "[Other]\n"
      "Other=outside\n");
  struct UserCase {
    const char* text;
    int flags;
    const char* expected;
  };
  // Built-ins are replaced before user tokens, so the %ChipNr% inside Chip's value stays while the
  // one in the template becomes 123456.
  const UserCase cases[] = {
      {"%Venue%", kBuiltInTokens, "%Venue%"},
      {"%Venue%", kAllTokens, "Forest # north"},
      {"%Venue%", kUserTokens, "Forest # north"},
      {"%Venue% %CodeNr%", kUserTokens, "Forest # north %CodeNr%"},
      {"%Venue% %CodeNr%", 0, "%Venue% %CodeNr%"},
      // A value may use the tokens of later lines, not of earlier ones.
      {"%Event%", kAllTokens, "Spring Cup at %Venue% and Hill = 3"},
      {"%#Event%", kAllTokens, "%#Event%"},
      {"%Chip% %ChipNr%", kAllTokens, "%ChipNr% 123456"},
      {"%venue% %Other% %%", kAllTokens, "%venue% %Other% %%"},
  };
  for (const UserCase& c : cases) {
    EXPECT_EQ(Substitute(c.text, c.flags), c.expected) << c.text << " / " << c.flags;
  }
}

TEST_F(SubstituteTokensTest, ContinuedLinesGiveValuesWithLineFeeds) {
  // The trailing backslash joins the next line with a line feed and drops the space before it.
  world.WriteIni("[SubstitutionTokens]\nSql=INSERT INTO t \\\nVALUES (%CodeNr%)\nEnd=;\n");
  EXPECT_EQ(Substitute("%Sql%%End%", kAllTokens), "INSERT INTO t\nVALUES (%CodeNr%);");
}

TEST_F(SubstituteTokensTest, UserTokensAreReadAgainAtEachCall) {
  world.WriteIni("[SubstitutionTokens]\nVenue=Forest\n");
  EXPECT_EQ(Substitute("%Venue%", kAllTokens), "Forest");
  world.WriteIni("[SubstitutionTokens]\nVenue=Meadow\n");
  EXPECT_EQ(Substitute("%Venue%", kAllTokens), "Meadow");
  world.WriteIni("[SubstitutionTokens]\n");
  EXPECT_EQ(Substitute("%Venue%", kAllTokens), "%Venue%");
}

TEST_F(SubstituteTokensTest, TextWithoutPercentDoesNotReadTheSettingsFile) {
  world.WriteIni("[SubstitutionTokens]\nVenue=Forest\n");
  // Neither a template without tokens nor one whose tokens were all built in reads the
  // user tokens.
  EXPECT_EQ(Substitute("plain text", kAllTokens), "plain text");
  // After the built-ins this text holds no percent sign, so no user token is looked for.
  EXPECT_EQ(Substitute("%ChipNr%;%CodeNr%", kAllTokens), "123456;31");
  EXPECT_EQ(Substitute("", kUserTokens), "");
  EXPECT_EQ(world.ini.file_reads(), 0u);
  EXPECT_EQ(Substitute("%Venue%", kAllTokens), "Forest");
  EXPECT_GE(world.ini.file_reads(), 1u);
}

TEST_F(SubstituteTokensTest, UserTokensWithoutAFileWriteNothing) {
  EXPECT_EQ(Substitute("%Venue% %CodeNr%", kAllTokens), "%Venue% 31");
  // Asking for user tokens with no settings file neither creates one nor logs anything.
  EXPECT_FALSE(world.folder.Exists("Zeb_Duvuv.ini"));
  EXPECT_EQ(world.LogText(), "");
}

}  // namespace
}  // namespace core
