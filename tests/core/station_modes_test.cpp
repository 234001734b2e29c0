/*
 * Tests StationModes, which names a station mode and, when the mode is unknown, works it out from
 * the code number. Reported modes get names from a fixed table, and modes 1 and 17 are named by
 * their code. For mode 0 the registry is tried first and its mode is written back; after that the
 * [GetModeFromCodeNr] keyword is used, and last a guess from the code marked with '?'.
 * GetModeFromCodeNr can instead ask the operator through an input box. MapStationRegistry returns
 * only the entries a test puts in, and InputBoxWindow records each box's title and default before
 * leaving the answer to ScriptedWindow.
 */
#include "core/station_modes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/test_world.h"

namespace core {
namespace {

using testing_support::TestWorld;

// A registry holding the stations a test put in.
class MapStationRegistry final : public StationRegistry {
 public:
  // Codes not in the map give std::nullopt, which is how a test makes a station unknown to the
  // registry.
  std::optional<StationEntry> FindStation(std::int32_t code_nr) const override {
    auto found = entries.find(code_nr);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::int32_t, StationEntry> entries;
};

// A scripted window that also records the title and default text of each input box.
class InputBoxWindow final : public ui::ScriptedWindow {
 public:
  std::string InputBox(const std::string& title, const std::string& prompt,
                       const std::string& default_text) override {
    // Records the call, then defers, so answers queued with QueueInput still apply and an
    // unscripted box returns its default.
    titles.push_back(title);
    defaults.push_back(default_text);
    return ScriptedWindow::InputBox(title, prompt, default_text);
  }
  std::vector<std::string> titles;
  std::vector<std::string> defaults;
};

class StationModesTest : public testing::Test {
 protected:
  std::string Name(std::int32_t mode, std::int32_t code_nr) {
    // The mode is a by-value copy here, so anything GetStationModeName writes back into it is
    // discarded; tests that check the write-back call the method directly.
    return modes.GetStationModeName(mode, code_nr);
  }

  // These four members are built before modes, which holds references to three of them.
  TestWorld world;
  InputBoxWindow window;
  MapStationRegistry registry;
  StationModes modes{world.settings, window, registry};
};

struct NameCase {
  std::int32_t mode;
  std::int32_t code_nr;
  const char* name;
};

TEST_F(StationModesTest, NamesOfReportedModes) {
  // Modes 6 and 7 share the name Clear. Modes 1 and 17 pick their name from the code, and only
  // code 124 names differently under the two. Codes 127 and 255 share a name, and other codes give
  // "Unknown".
  const NameCase cases[] = {
      {2, 31, "Control"},
      {3, 1, "Start"},
      {4, 10, "Finish"},
      {5, 31, "ReadOut"},
      {6, 31, "Clear"},
      {7, 31, "Clear"},
      {10, 31, "Check"},
      {11, 31, "PrintOut"},
      {12, 1, "Start!"},
      {13, 10, "Finish!"},
      {15, 0, "Network"},
      {18, 31, "Control+"},
      {19, 31, "Start+"},
      {20, 31, "Finish+"},
      // Special functions of a card, chosen by the code.
      {1, 123, "BatCheck"},
      {17, 123, "BatCheck"},
      {1, 124, "SIAC.on"},
      {17, 124, "SIAC.test"},
      {1, 125, "SIAC.off"},
      {17, 125, "SIAC.off"},
      {1, 127, "DuvuvRead"},
      {1, 255, "DuvuvRead"},
      {17, 255, "DuvuvRead"},
      {1, 200, "Unknown"},
      {17, 0, "Unknown"},
  };
  for (const NameCase& c : cases) {
    // The copy lets the test check that a known mode comes back unchanged.
    std::int32_t mode = c.mode;
    EXPECT_EQ(modes.GetStationModeName(mode, c.code_nr), c.name) << c.mode << "/" << c.code_nr;
    EXPECT_EQ(mode, c.mode);
  }
  // A known mode never needs the settings.
  EXPECT_EQ(world.ini.file_reads(), 0u);
}

TEST_F(StationModesTest, UnknownModesAreGuessedFromTheCode) {
  // Guesses by code: 1 gives Start?, 0 to 30 otherwise give Finish? (0 and negatives included), 31
  // to 1023 give Control?, and 1024 and up give SRR-AP?. Every mode that is not in the table is
  // guessed the same way.
  const NameCase cases[] = {
      {0, 1, "Start?"},     {0, 2, "Finish?"},      {0, 5, "Finish?"},     {0, 30, "Finish?"},
      {0, 31, "Control?"},  {0, 45, "Control?"},    {0, 1023, "Control?"}, {0, 1024, "SRR-AP?"},
      {0, 1500, "SRR-AP?"}, {0, 0, "Finish?"},      {0, -5, "Finish?"},    {8, 45, "Control?"},
      {9, 1, "Start?"},     {14, 45, "Control?"},   {16, 5, "Finish?"},    {21, 31, "Control?"},
      {-1, 31, "Control?"}, {255, 1500, "SRR-AP?"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(Name(c.mode, c.code_nr), c.name) << c.mode << "/" << c.code_nr;
  }
}

TEST_F(StationModesTest, Code10DefaultsToFinishAndWritesItsDefault) {
  // With no setting, code 10 counts as Finish and writes its default line, comment included, into
  // the file.
  EXPECT_EQ(Name(0, 10), "Finish");
  std::string ini = world.IniText();
  EXPECT_NE(ini.find("[GetModeFromCodeNr]"), std::string::npos) << ini;
  EXPECT_NE(
      ini.find("10=FINISH # CodeNr 10 is nearly always used as Finish in Sweden with OLA software"),
      std::string::npos)
      << ini;
  // Other codes read their setting without writing anything.
  world.WriteIni("");
  EXPECT_EQ(Name(0, 11), "Finish?");
  EXPECT_EQ(world.IniText(), "");
}

TEST_F(StationModesTest, Code10KeepsAnOperatorValue) {
  // An existing value for code 10 is used as it stands, and the file is left unchanged.
  world.WriteIni("[GetModeFromCodeNr]\n10=Check # kiosk\n");
  EXPECT_EQ(Name(0, 10), "Check");
  EXPECT_EQ(world.IniText(), "[GetModeFromCodeNr]\n10=Check # kiosk\n");
}

TEST_F(StationModesTest, ConfiguredKeywordsCountByTheirFirstTwoLetters) {
  struct KeywordCase {
    const char* value;
    std::int32_t mode;
  };
  // Only the first two letters count, after leading blanks and before '#': "Fi" and "STOP" match,
  // while "F", "C", "XFINISH", "readout", "4" and a commented-out value give 0.
  const KeywordCase cases[] = {
      {"finish line", 4}, {"FINISH", 4},  {"Fi", 4},
      {"F", 0},           {"XFINISH", 0}, {"start", 3},
      {"STOP", 3},        {"control", 2}, {"Co # comment", 2},
      {"clear", 7},       {"check", 10},  {"CH", 10},
      {"C", 0},           {"readout", 0}, {"# start", 0},
      {"  finish", 4},    {"4", 0},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(c.value);
    world.WriteIni(std::string("[GetModeFromCodeNr]\n99=") + c.value + "\n");
    bool ask = false;
    EXPECT_EQ(modes.GetModeFromCodeNr(99, ask), c.mode);
    // GetModeFromCodeNr with asking off and ModeFromKeyword agree on every value.
    EXPECT_EQ(ModeFromKeyword(c.value), c.mode);
  }
  EXPECT_TRUE(window.input_prompts().empty());
}

TEST_F(StationModesTest, AConfiguredModeNamesAnUnknownModeWithoutGuessing) {
  // "start" names mode 0 without changing the variable. "nonsense" falls back to the guess, mode 8
  // takes the setting, and reported mode 2 ignores it.
  world.WriteIni("[GetModeFromCodeNr]\n45=start\n46=nonsense\n");
  std::int32_t mode = 0;
  EXPECT_EQ(modes.GetStationModeName(mode, 45), "Start");
  EXPECT_EQ(mode, 0);  // the setting names the mode, it does not fill it in
  EXPECT_EQ(Name(0, 46), "Control?");
  EXPECT_EQ(Name(8, 45), "Start");
  // A reported mode wins over the setting.
  EXPECT_EQ(Name(2, 45), "Control");
}

TEST_F(StationModesTest, TheRegistryFillsInAnUnknownMode) {
  // For mode 0 the registry beats the "start" setting and writes 4 back. Mode 8 gets the setting
  // and no registry lookup, and a registry entry with mode 0 falls through to the guess.
  registry.entries[45] = {4, "Finish"};
  registry.entries[46] = {0, "Station 46"};  // heard, but with no mode
  world.WriteIni("[GetModeFromCodeNr]\n45=start\n");

  std::int32_t mode = 0;
  EXPECT_EQ(modes.GetStationModeName(mode, 45), "Finish");
  EXPECT_EQ(mode, 4);
  // Only an unknown mode is looked up.
  mode = 2;
  EXPECT_EQ(modes.GetStationModeName(mode, 45), "Control");
  EXPECT_EQ(mode, 2);
  mode = 8;
  EXPECT_EQ(modes.GetStationModeName(mode, 45), "Start");
  EXPECT_EQ(mode, 8);
  mode = 0;
  EXPECT_EQ(modes.GetStationModeName(mode, 46), "Control?");
  EXPECT_EQ(mode, 0);
}

constexpr char kPrompt45[] =
    "StationMode is currently unknown for CodeNr=45.\n\nWould you like to specify the "
    "StationMode now?\n\nValid StationMode keywords (case-insensitive):\nCLEAR, CHECK, START, "
    "CONTROL, FINISH.\n\n(Press Cancel to leave the StationMode unknown)";

TEST_F(StationModesTest, AsksTheOperatorOnceWhenNothingIsConfigured) {
  struct AskCase {
    const char* answer;
    std::int32_t mode;
    bool ask_after;
  };
  const AskCase cases[] = {
      {"start", 3, false},    {"Finish", 4, false},   {"clear", 7, false},
      {"  check", 10, false}, {"nonsense", 0, false},  // answered, but not a keyword
      {"", 0, true},                                   // Cancel
      {"CONTROL?", 0, true},                           // the suggestion left unchanged
      {"start?", 0, true},
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each row gets its own world and window, so every row sees exactly one box and an empty file;
    // the fixture's empty registry is shared.
    TestWorld world;
    InputBoxWindow window;
    StationModes modes{world.settings, window, registry};
    window.QueueInput(c.answer);
    bool ask = true;
    EXPECT_EQ(modes.GetModeFromCodeNr(45, ask), c.mode);
    EXPECT_EQ(ask, c.ask_after);
    ASSERT_EQ(window.input_prompts().size(), 1u);
    EXPECT_EQ(window.input_prompts()[0], kPrompt45);
    EXPECT_EQ(window.titles[0], "Zeb_Duvuv");
    EXPECT_EQ(window.defaults[0], "CONTROL?");
    // The answer counts for this call only.
    EXPECT_EQ(world.IniText(), "");
  }
}

// An unscripted input box returns its default text: the guess in upper case.
TEST_F(StationModesTest, SuggestsTheGuessAndCountsItAsUnknown) {
  // Each unanswered box returns its upper-case guess, which counts as unknown: the result is 0 and
  // ask stays true.
  const std::pair<std::int32_t, const char*> cases[] = {
      {1, "START?"}, {5, "FINISH?"}, {1500, "SRR-AP?"}};
  for (auto [code_nr, guess] : cases) {
    bool ask = true;
    EXPECT_EQ(modes.GetModeFromCodeNr(code_nr, ask), 0) << guess;
    EXPECT_TRUE(ask);
    ASSERT_FALSE(window.defaults.empty());
    EXPECT_EQ(window.defaults.back(), guess);
  }
  EXPECT_EQ(window.defaults.size(), 3u);
}

TEST_F(StationModesTest, DoesNotAskWhenConfiguredOrKnownOrNotAllowed) {
  world.WriteIni("[GetModeFromCodeNr]\n45=control\n");
  registry.entries[46] = {2, "Control"};
  bool ask = true;
  // A configured code returns its mode without a box. A code the registry knows returns 0 but is
  // still not asked about, and ask is left true in both cases.
  EXPECT_EQ(modes.GetModeFromCodeNr(45, ask), 2);
  EXPECT_TRUE(ask);
  EXPECT_EQ(modes.GetModeFromCodeNr(46, ask), 0);  // the registry knows it: no question
  EXPECT_TRUE(ask);
  EXPECT_EQ(modes.GetModeFromCodeNr(10, ask), 4);  // the default of code 10
  bool no_ask = false;
  EXPECT_EQ(modes.GetModeFromCodeNr(47, no_ask), 0);
  EXPECT_TRUE(window.input_prompts().empty());
}

TEST(MsModeTextTest, NamesMasterAndSlave) {
  // The byte is shown as two upper-case hex digits; only 'M' and 'S' are named, so lower-case 'm'
  // is UNKNOWN.
  EXPECT_EQ(MsModeText('M'), "MS=0x4D (Master)");
  EXPECT_EQ(MsModeText('S'), "MS=0x53 (Slave)");
  EXPECT_EQ(MsModeText(0x41), "MS=0x41 (UNKNOWN)");
  EXPECT_EQ(MsModeText(0x00), "MS=0x00 (UNKNOWN)");
  EXPECT_EQ(MsModeText(0xFF), "MS=0xFF (UNKNOWN)");
  EXPECT_EQ(MsModeText('m'), "MS=0x6D (UNKNOWN)");
}

}  // namespace
}  // namespace core
