#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_world.h"

namespace runtime {
namespace {

using namespace std::string_literals;

class SettingsTest : public testing::Test {
 protected:
  Settings& settings() { return world_.settings; }
  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }

  testing_support::TestWorld world_;
};

TEST(SlotNameTest, NamesTheSlots) {
  EXPECT_EQ(SlotName(0), "Source");
  EXPECT_EQ(SlotName(1), "Target");
  EXPECT_EQ(SlotName(2), "Target2");
  EXPECT_EQ(SlotName(9), "Target9");
}

TEST_F(SettingsTest, BooleansAreTrueOnlyForTheirKeywordsAfterCommentRemoval) {
  struct Case {
    const char* line;
    bool expected;
  };
  const Case cases[] = {
      {"Debug=yes # verbose", true},
      {"Debug=Y", false},
      {"Debug=TRUE", true},
      {"Debug=on", true},
      {"Debug=1", true},
      {"Debug=NO # YES", false},
      {"Debug=0", false},
      {"Debug= Yes ", true},
      {"Debug=YES please", false},
      {"Debug=#YES", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    world_.WriteIni("[Config]\n"s + c.line + "\n");
    EXPECT_EQ(settings().ReadBool("Config", "Debug", "NO", false), c.expected);
  }
  world_.WriteIni("[Config]\n");
  EXPECT_TRUE(settings().ReadBool("Config", "Debug", "YES # default", false));
  EXPECT_FALSE(settings().ReadBool("Config", "Debug", "NO # default", false));
}

TEST_F(SettingsTest, CommentRemovalCutsAtTheFirstHashAndTrimsBlanks) {
  struct Case {
    const char* value;
    bool strip;
    const char* expected;
  };
  const Case cases[] = {
      {"abc # x # y", true, "abc"},
      {"abc # x # y", false, "abc # x # y"},
      {"  lead", true, "lead"},
      {"  lead", false, "  lead"},
      {" x.txt  # note", true, "x.txt"},
      {"\tx y\t# c", true, "x y"},
      {"no comment  ", true, "no comment"},
      {"#only a comment", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    world_.WriteIni("[S]\nKey="s + c.value + "\n");
    EXPECT_EQ(settings().ReadINI("S", "Key", "default", {.strip_comment = c.strip}), c.expected);
  }
}

TEST_F(SettingsTest, MissingOrEmptyValueGivesTheDefaultAndWritesItWhenAsked) {
  const std::string beep_default = "NO # Issue a short beep for each received punch?";
  world_.WriteIni("[Config]\r\nPunchBeep=\r\nDebug=NO\r\n");

  // Without write-back the file stays as it is.
  EXPECT_EQ(settings().ReadINI("Config", "PunchBeep", beep_default, {.strip_comment = true}), "NO");
  EXPECT_EQ(world_.IniText(), "[Config]\r\nPunchBeep=\r\nDebug=NO\r\n");

  EXPECT_FALSE(settings().ReadBool("Config", "PunchBeep", beep_default));
  EXPECT_EQ(world_.IniText(), "[Config]\r\nPunchBeep=" + beep_default + "\r\nDebug=NO\r\n");

  EXPECT_EQ(settings().ReadINI("TestPunch", "ChipNr", "1234 # ChipNr used for test-punch",
                               {.write_if_missing = true}),
            "1234 # ChipNr used for test-punch");
  EXPECT_EQ(world_.IniText(), "[Config]\r\nPunchBeep=" + beep_default +
                                  "\r\nDebug=NO\r\n[TestPunch]\r\nChipNr=1234 # ChipNr used for "
                                  "test-punch\r\n");
  EXPECT_EQ(settings().ReadINI("TestPunch", "ChipNr", "x", {.strip_comment = true}), "1234");
  EXPECT_FALSE(LogHas("WriteSetting("));
}

TEST_F(SettingsTest, SlotSectionOverridesThePlainSectionForItsSlotOnly) {
  world_.WriteIni(
      "[FilterPunch]\nTarget2=plain\nTarget3=plain3\n"
      "[FilterPunch@Target2]\nTarget2=CodeNr=31 # only control 31\n");

  EXPECT_EQ(settings().ReadINI("FilterPunch", "Target2", "", {.strip_comment = true, .slot = 2}),
            "CodeNr=31");
  EXPECT_TRUE(LogHas("ReadINI: Target-specific config used: [FilterPunch@Target2] Target2"));
  ASSERT_FALSE(world_.log.messages().entries().empty());
  const MessageEntry& entry = world_.log.messages().entries().back();
  EXPECT_TRUE(entry.text.ends_with(
      " | ReadINI: Target-specific config used: [FilterPunch@Target2] Target2"))
      << entry.text;
  EXPECT_EQ(entry.colour, colour::kNormal);

  std::size_t shown = world_.log.messages().entries().size();
  EXPECT_EQ(settings().ReadINI("FilterPunch", "Target3", "", {.slot = 3}), "plain3");
  // A key the override section does not have falls back to the plain section.
  EXPECT_EQ(settings().ReadINI("FilterPunch", "Target3", "", {.slot = 2}), "plain3");
  EXPECT_EQ(world_.log.messages().entries().size(), shown);

  // Whole sections: the override is returned as it is and logged with "*".
  EXPECT_EQ(settings().ReadINI("FilterPunch", std::nullopt, "", {.slot = 2}),
            "Target2=CodeNr=31 # only control 31");
  EXPECT_TRUE(LogHas("ReadINI: Target-specific config used: [FilterPunch@Target2] *"));
  EXPECT_EQ(settings().ReadINI("FilterPunch", std::nullopt, "", {.slot = 3}),
            "Target2=plain\0Target3=plain3"s);
}

TEST_F(SettingsTest, WholeSectionIsItsLinesJoinedByNulWithCommentsKept) {
  world_.WriteIni(
      "[SubstitutionTokens]\n; my tokens\nTeam=Red # colour\n\nClub = OK\n[Next]\nx=1\n");
  EXPECT_EQ(settings().ReadINI("SubstitutionTokens", std::nullopt, "none", {.strip_comment = true}),
            "; my tokens\0Team=Red # colour\0Club = OK"s);
  EXPECT_EQ(settings().ReadINI("Missing", std::nullopt, "none", {.write_if_missing = true}),
            "none");
  EXPECT_EQ(world_.IniText().find("Missing"), std::string::npos);
}

TEST_F(SettingsTest, MultiLineValuesAreJoinedWithLineFeeds) {
  world_.WriteIni(
      "[WebClient]\n"
      "Body=a \\\n"
      "b \\\n"
      "c\n"
      "body=lower case key\n"
      "Url=http://x/#frag\n"
      "Empty=\n");
  ReadOptions multi{.multi_line = true};
  EXPECT_EQ(settings().ReadINI("WebClient", "Body", "d", multi), "a\nb\nc");
  EXPECT_EQ(settings().ReadINI("WebClient", "body", "d", multi), "lower case key");
  EXPECT_EQ(settings().ReadINI("WebClient", "BODY", "d", multi), "d");
  // Comment removal does not apply to the multi-line read.
  EXPECT_EQ(
      settings().ReadINI("WebClient", "Url", "d", {.strip_comment = true, .multi_line = true}),
      "http://x/#frag");
  EXPECT_EQ(settings().ReadINI("WebClient", "Empty", "d", multi), "d");
  EXPECT_EQ(settings().ReadINI("WebClient", std::nullopt, "d", multi),
            "Body=a\nb\nc\0body=lower case key\0Url=http://x/#frag\0Empty="s);
  // The single-line read sees only the first line.
  EXPECT_EQ(settings().ReadINI("WebClient", "Body", "d"), "a \\");
}

TEST_F(SettingsTest, WrittenMultiLineValueReadsBackUnchanged) {
  const std::string value = "line 1\n[Config]\nDebug=YES\n\nlast";
  settings().WriteSetting("WebClient", "Body", value);
  EXPECT_EQ(settings().ReadINI("WebClient", "Body", "", {.multi_line = true}), value);
  EXPECT_FALSE(settings().ReadBool("Config", "Debug", "NO", false));
}

TEST_F(SettingsTest, FailedWriteIsLoggedAndReadingGoesOn) {
  world_.ini.set_path(world_.folder.File("no/such/folder/Zeb_Duvuv.ini"));
  EXPECT_FALSE(settings().ReadBool("Config", "Debug", "NO"));
  EXPECT_TRUE(LogHas("WriteSetting(Debug)"));

  world_.WriteIni("[Config]\n");
  world_.ini.set_path(world_.folder.File("Zeb_Duvuv.ini/below-a-file.ini"));
  settings().WriteSetting("Config", "Targets", "3");
  EXPECT_TRUE(LogHas("WriteSetting(Targets)"));
  EXPECT_EQ(settings().ReadINI("Config", "Targets", "1"), "1");
}

TEST_F(SettingsTest, UnusableFileIsWarnedOncePerChangeAndItsLastReadingStays) {
  auto warnings = [this] {
    std::size_t count = 0;
    for (const MessageEntry& entry : world_.log.messages().entries())
      if (entry.text.find("ReadINI.WARNING: Settings file '") != std::string::npos) ++count;
    return count;
  };
  world_.WriteIni("[FILE]\nOutput=%ChipNr%%NewLine%\n[Config]\nDebug=YES\n");
  EXPECT_EQ(settings().ReadINI("FILE", "Output", "", {.slot = 2}), "%ChipNr%%NewLine%");

  world_.WriteIni("\x7f" "ELF\x02\x01\x01");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(settings().ReadINI("FILE", "Output", "", {.slot = 2}), "%ChipNr%%NewLine%");
    EXPECT_TRUE(settings().ReadBool("Config", "Debug", "NO"));
    // A default that would be written back stays in memory: no write, no error line.
    EXPECT_EQ(settings().ReadINI("Config", "PunchBeep", "NO # beep?", {.write_if_missing = true}),
              "NO # beep?");
  }
  EXPECT_EQ(warnings(), 1u);
  EXPECT_TRUE(LogHas("ReadINI.WARNING: Settings file '" + world_.ini.path() +
                     "' holds binary data (byte 0x02 in line 1)! Going on with the settings last "
                     "read from it; nothing is written to the file until it is mended."));
  EXPECT_EQ(world_.log.messages().newest().colour, colour::kWarning);
  EXPECT_FALSE(LogHas("WriteSetting("));
  EXPECT_EQ(world_.IniText(), "\x7f" "ELF\x02\x01\x01");

  world_.WriteIni("");
  EXPECT_TRUE(settings().ReadBool("Config", "Debug", "NO", false));
  EXPECT_EQ(warnings(), 2u);
  EXPECT_TRUE(LogHas("' is empty! Going on with the settings last read from it"));

  world_.WriteIni("[FILE]\nOutput=new\n");
  EXPECT_EQ(settings().ReadINI("FILE", "Output", "", {.slot = 2}), "new");
  EXPECT_TRUE(LogHas("ReadINI: Settings file '" + world_.ini.path() + "' is in use again"));
  EXPECT_EQ(warnings(), 2u);
}

}  // namespace
}  // namespace runtime
