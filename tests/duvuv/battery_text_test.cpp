/*
 * Checks how battery readings become text. GradeBattery reads a value in hundredths of a volt,
 * positive as a battery and zero or negative as supply voltage. BatteryText logs a warning for a
 * low battery, keeps the marked text in the RadioRegistry and returns it without the '!'.
 */
#include "duvuv/battery_text.h"

#include <gtest/gtest.h>

#include "duvuv/radio_registry.h"
#include "support/test_world.h"

namespace duvuv {
namespace {

TEST(BatteryTextTest, GradesByValue) {
  struct Case {
    int value;
    const char* text;
  };
  // 391 grades Full, 390 and 371 Good, 356 Fair, and 355 down to 201 Low!, while 200 gets no
  // grade; for supply, -320 and -300 are Low!, while -330 and -200 get none.
  const Case cases[] = {
      {391, ", Battery=3.91 V:Full"}, {390, ", Battery=3.90 V:Good"},
      {371, ", Battery=3.71 V:Good"}, {356, ", Battery=3.56 V:Fair"},
      {355, ", Battery=3.55 V:Low!"}, {201, ", Battery=2.01 V:Low!"},
      {200, ", Battery=2.00 V"},      {-330, ", Voltage=3.30 V"},
      {-320, ", Voltage=3.20 V:Low!"}, {-300, ", Voltage=3.00 V:Low!"},
      {-200, ", Voltage=2.00 V"},     {0, ", Voltage=0.00 V"},
  };
  for (const Case& c : cases) EXPECT_EQ(GradeBattery(c.value), c.text) << c.value;
}

struct BatteryTextWorld : ::testing::Test {
  testing_support::TestWorld world;
  RadioRegistry registry{world.clock};
  // The source R.1 is kept under "$BatteryR.1", and "" comes back when nothing is kept there.
  std::string Kept() { return registry.Info(RegistryKey{std::string("$BatteryR.1")}).value_or(""); }
};

TEST_F(BatteryTextWorld, LowBatteryWarnsAndReturnsTheTextWithoutItsMark) {
  EXPECT_EQ(BatteryText(355, "R.1", "Duvuv #4123", registry, world.log), ", Battery=3.55 V:Low");
  EXPECT_EQ(Kept(), ", Battery=3.55 V:Low!");  // the panel marks it
  EXPECT_NE(world.LogText().find(
                "Source.WARNING: Duvuv #4123 is reporting 'BatteryLow'! (3.55 V)"),
            std::string::npos);
}

TEST_F(BatteryTextWorld, SupplyVoltageNeverReplacesABatteryReading) {
  BatteryText(-330, "R.1", "n", registry, world.log);
  EXPECT_EQ(Kept(), ", Voltage=3.30 V");
  // A battery reading replaces a kept supply voltage, but a later voltage does not replace the
  // battery reading.
  BatteryText(395, "R.1", "n", registry, world.log);
  EXPECT_EQ(Kept(), ", Battery=3.95 V:Full");
  EXPECT_EQ(BatteryText(-300, "R.1", "n", registry, world.log), ", Voltage=3.00 V:Low");
  EXPECT_EQ(Kept(), ", Battery=3.95 V:Full");
}

}  // namespace
}  // namespace duvuv
