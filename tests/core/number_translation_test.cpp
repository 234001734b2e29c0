#include "core/number_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/message_list.h"
#include "support/test_world.h"

namespace core {
namespace {

using runtime::colour::kNormal;
using runtime::colour::kWarning;
using testing_support::TestWorld;

class NumberTranslationTest : public testing::Test {
 protected:
  // The texts of the message list, without their time.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& entry : world.log.messages().entries()) texts.push_back(entry.text.substr(11));
    return texts;
  }

  TestWorld world;
  NumberTranslation translation{world.settings, world.log};
};

struct TranslateCase {
  const char* name;
  const char* ini;
  const char* kind;
  std::int32_t number;
  std::int32_t expected;
  const char* log;  // "" for no message
};

TEST_F(NumberTranslationTest, TranslatesWithinRangeAndLogsTheComment) {
  const TranslateCase cases[] = {
      {"code mapped", "[TranslateCodeNr]\n31=131\n", "CodeNr", 31, 131,
       "TranslateCodeNr: 31 => 131"},
      {"comment follows the mapping", "[TranslateCodeNr]\n31=131 # north loop\n", "CodeNr", 31, 131,
       "TranslateCodeNr: 31 => 131 # north loop"},
      {"comment from its first #", "[TranslateCodeNr]\n31=132#a # b\n", "CodeNr", 31, 132,
       "TranslateCodeNr: 31 => 132 #a # b"},
      {"highest code", "[TranslateCodeNr]\n31=1023\n", "CodeNr", 31, 1023,
       "TranslateCodeNr: 31 => 1023"},
      {"code above 1023 ignored", "[TranslateCodeNr]\n31=1024\n", "CodeNr", 31, 31, ""},
      {"code 2000 ignored", "[TranslateCodeNr]\n31=2000\n", "CodeNr", 31, 31, ""},
      {"negative ignored", "[TranslateCodeNr]\n31=-5\n", "CodeNr", 31, 31, ""},
      {"same number is no translation", "[TranslateCodeNr]\n31=31 # same\n", "CodeNr", 31, 31, ""},
      {"fraction rounded half to even", "[TranslateCodeNr]\n31=130.5\n", "CodeNr", 31, 130,
       "TranslateCodeNr: 31 => 130"},
      {"text without a number gives 0", "[TranslateCodeNr]\n31=none\n", "CodeNr", 31, 0,
       "TranslateCodeNr: 31 => 0"},
      {"huge value ignored", "[TranslateCodeNr]\n31=99999999999999999999999\n", "CodeNr", 31, 31,
       ""},
      {"no line", "[TranslateCodeNr]\n32=132\n", "CodeNr", 31, 31, ""},
      {"other kind's section", "[TranslateChipNr]\n31=131\n", "CodeNr", 31, 31, ""},
      {"chip mapped", "[TranslateChipNr]\n123456=654321\n", "ChipNr", 123456, 654321,
       "TranslateChipNr: 123456 => 654321"},
      {"highest chip", "[TranslateChipNr]\n5=16777215\n", "ChipNr", 5, 16777215,
       "TranslateChipNr: 5 => 16777215"},
      {"chip above 24 bits ignored", "[TranslateChipNr]\n5=16777216\n", "ChipNr", 5, 5, ""},
      {"chip above 1023 allowed", "[TranslateChipNr]\n5=2000\n", "ChipNr", 5, 2000,
       "TranslateChipNr: 5 => 2000"},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestWorld w;
    w.WriteIni(c.ini);
    NumberTranslation t{w.settings, w.log};
    EXPECT_EQ(t.Translate(c.number, c.kind), c.expected);
    if (*c.log == '\0') {
      EXPECT_EQ(w.log.messages().size(), 0u);
    } else {
      ASSERT_EQ(w.log.messages().size(), 1u);
      EXPECT_EQ(w.log.messages().newest().text.substr(11), c.log);
      EXPECT_EQ(w.log.messages().newest().colour, kNormal);
    }
    EXPECT_EQ(w.IniText(), c.ini);  // the default is never written for these
  }
}

TEST_F(NumberTranslationTest, UntranslatedPunchPassesUnchanged) {
  PunchRecord record{31, 123456, 2, 45000.5, 7};
  EXPECT_TRUE(translation.TranslateNumber(record));
  EXPECT_EQ(record.CodeNr, 31);
  EXPECT_EQ(record.ChipNr, 123456);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(world.IniText().find("Translate"), std::string::npos);
}

TEST_F(NumberTranslationTest, CodeTranslatedToZeroDropsThePunchBeforeTheChip) {
  world.WriteIni("[TranslateCodeNr]\n31=0\n[TranslateChipNr]\n123456=7\n");
  PunchRecord record{31, 123456, 2, 45000.5, 0};
  EXPECT_FALSE(translation.TranslateNumber(record));
  EXPECT_EQ(record.CodeNr, 0);
  EXPECT_EQ(record.ChipNr, 123456);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"TranslateCodeNr: 31 => 0",
                                      "TranslateNumber.WARNING: Punch with CodeNr=0: Ignored!"}));
  EXPECT_EQ(world.log.messages().newest().colour, kWarning);
}

TEST_F(NumberTranslationTest, ZeroNumbersWithoutTranslationAreDropped) {
  PunchRecord no_code{0, 123456, 2, 45000.5, 0};
  EXPECT_FALSE(translation.TranslateNumber(no_code));
  PunchRecord no_chip{31, 0, 2, 45000.5, 0};
  EXPECT_FALSE(translation.TranslateNumber(no_chip));
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"TranslateNumber.WARNING: Punch with CodeNr=0: Ignored!",
                                      "TranslateNumber.WARNING: Punch with ChipNr=0: Ignored!"}));
}

TEST_F(NumberTranslationTest, SiacIndicatorIsDroppedAndItsDefaultWritten) {
  PunchRecord record{31, 8000000, 2, 45000.5, 0};
  EXPECT_FALSE(translation.TranslateNumber(record));
  EXPECT_EQ(record.ChipNr, 0);
  EXPECT_NE(world.IniText().find("[TranslateChipNr]"), std::string::npos);
  EXPECT_NE(world.IniText().find(
                "8000000=0 # ignore SIAC indicator (it doesn't deliver valid times anyway)"),
            std::string::npos);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "TranslateChipNr: 8000000 => 0 # ignore SIAC indicator (it doesn't deliver "
                "valid times anyway)",
                "TranslateNumber.WARNING: Punch with ChipNr=0: Ignored!"}));

  // The user may keep the indicator.
  world.WriteIni("[TranslateChipNr]\n8000000=8000000\n");
  PunchRecord kept{31, 8000000, 2, 45000.5, 0};
  EXPECT_TRUE(translation.TranslateNumber(kept));
  EXPECT_EQ(kept.ChipNr, 8000000);
}

TEST_F(NumberTranslationTest, TheSiacDefaultBelongsToChipsOnly) {
  EXPECT_EQ(translation.Translate(8000000, "CodeNr"), 8000000);
  EXPECT_EQ(world.IniText().find("Translate"), std::string::npos);
}

TEST_F(NumberTranslationTest, EditsTakeEffectOnTheNextPunch) {
  world.WriteIni("[TranslateCodeNr]\n31=131\n");
  EXPECT_EQ(translation.Translate(31, "CodeNr"), 131);
  world.WriteIni("[TranslateCodeNr]\n31=231\n");
  EXPECT_EQ(translation.Translate(31, "CodeNr"), 231);
}

}  // namespace
}  // namespace core
