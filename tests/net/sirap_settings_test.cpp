/*
 * Pins down three settings helpers. DecideFinishTranslation turns a setting text, port kind and
 * port into translate and automatic flags, LogFinishTranslation words that decision, and
 * SirapZeroTime reads a count of seconds as a time of day.
 */
#include "net/sirap_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "host/date.h"
#include "ports/port_kind.h"
#include "support/test_world.h"

namespace {

using ports::kind::kSIRAPv1;
using ports::kind::kSIRAPv2;

TEST(SirapSettings, FinishTranslationBySettingKindAndPort) {
  struct Case {
    std::int32_t kind;
    std::int32_t port;
    const char* setting;
    bool translate;
    bool automatic;
  };
  // Blank-trimmed, case-insensitive yes/true/on/1 and no/false/off/0 are explicit. Empty, AUTO and
  // any other text such as "maybe" or "10" are automatic, where version 1 on ports 10000 and 10001
  // gives no translation and the other cases shown give translation.
  const Case cases[] = {
      {kSIRAPv1, 10000, "AUTO", false, true},  {kSIRAPv1, 10001, "AUTO", false, true},
      {kSIRAPv1, 10002, "AUTO", true, true},   {kSIRAPv1, 10001, "", false, true},
      {kSIRAPv2, 10000, "AUTO", true, true},   {kSIRAPv2, 10001, "maybe", true, true},
      {kSIRAPv1, 10001, "YES", true, false},   {kSIRAPv1, 10001, " true ", true, false},
      {kSIRAPv1, 10000, "On", true, false},    {kSIRAPv1, 10000, "1", true, false},
      {kSIRAPv2, 10000, "no", false, false},   {kSIRAPv2, 10000, "FALSE", false, false},
      {kSIRAPv2, 10000, "off", false, false},  {kSIRAPv2, 10000, "0", false, false},
      {kSIRAPv2, 10000, "10", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.port << " '" << c.setting << "'");
    const net::FinishTranslation decision = net::DecideFinishTranslation(c.kind, c.port, c.setting);
    EXPECT_EQ(decision.translate, c.translate);
    EXPECT_EQ(decision.automatic, c.automatic);
  }
}

TEST(SirapSettings, LogsTheDecisionAndHowItWasMade) {
  testing_support::TestWorld automatic;
  // {false, true} means translation off, decided automatically, so the line reads AUTOMATIC
  // together with the detected NO.
  net::LogFinishTranslation(automatic.log, true, "Target2", "SIRAPv1", {false, true});
  EXPECT_NE(automatic.LogText().find("Target2.SIRAPv1: TranslateCN<31to999=AUTOMATIC, detected "
                                     "as:NO"),
            std::string::npos)
      << automatic.LogText();

  testing_support::TestWorld explicit_yes;
  net::LogFinishTranslation(explicit_yes.log, true, "Target", "SIRAPv2", {true, false});
  EXPECT_NE(explicit_yes.LogText().find("Target.SIRAPv2: TranslateCN<31to999=YES"),
            std::string::npos)
      << explicit_yes.LogText();
}

TEST(SirapSettings, ZeroTimeIsATimeOfDayElseZero) {
  EXPECT_DOUBLE_EQ(net::SirapZeroTime("3600"), host::TimeFromHms(1, 0, 0));
  EXPECT_DOUBLE_EQ(net::SirapZeroTime("86399"), host::TimeFromHms(23, 59, 59));
  // Only the leading number counts; blanks before it and a trailing comment are ignored.
  EXPECT_DOUBLE_EQ(net::SirapZeroTime(" 7200 # two hours"), host::TimeFromHms(2, 0, 0));
  // Zero, negatives, a full day or more, empty text and text without a leading number all give 0.
  for (const char* text : {"0", "-1", "86400", "100000", "", "noon"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(net::SirapZeroTime(text), 0.0);
  }
}

}  // namespace
