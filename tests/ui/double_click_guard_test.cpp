#include "ui/double_click_guard.h"

#include <gtest/gtest.h>

#include "runtime/run_flags.h"
#include "support/test_world.h"

namespace {

using testing_support::TestWorld;
using ui::GuardedButton;

struct GuardWorld : TestWorld {
  runtime::RunFlags flags;
  ui::DoubleClickGuard guard{clock, log, flags};
  bool Click(int slot, GuardedButton button, bool shift = false) {
    return !guard.Ignore(slot, button, 1.0, shift);
  }
};

TEST(DoubleClickGuard, SecondClickWithinTheTimeIsSwallowedUnlessShiftIsHeld) {
  GuardWorld w;
  EXPECT_TRUE(w.Click(1, GuardedButton::kTest));
  w.clock.Advance(0.4);
  EXPECT_FALSE(w.Click(1, GuardedButton::kTest));
  EXPECT_TRUE(w.Click(1, GuardedButton::kTest, true));  // Shift passes ...
  w.clock.Advance(0.4);
  // ... without moving the time: 0.8 s after the first click is still within it.
  EXPECT_FALSE(w.Click(1, GuardedButton::kTest));
  w.clock.Advance(0.3);
  EXPECT_TRUE(w.Click(1, GuardedButton::kTest));  // 1.1 s: the time has passed
  EXPECT_NE(w.LogText().find("DoubleClick protection triggered"), std::string::npos);
  // A debug line: in the list only with debug output on.
  EXPECT_TRUE(w.window.shown().empty());
  w.flags.debug = true;
  w.clock.Advance(0.1);
  EXPECT_FALSE(w.Click(1, GuardedButton::kTest));
  EXPECT_NE(w.window.shown().back().find("DoubleClick protection triggered"), std::string::npos);
}

TEST(DoubleClickGuard, ButtonsAndSlotsAreGuardedApartAndMidnightDoesNotBlock) {
  GuardWorld w;
  EXPECT_TRUE(w.Click(1, GuardedButton::kTest));
  EXPECT_TRUE(w.Click(1, GuardedButton::kResend));
  EXPECT_TRUE(w.Click(2, GuardedButton::kTest));
  EXPECT_FALSE(w.Click(2, GuardedButton::kTest));

  // A click just before midnight and one just after: the timer started again from 0.
  w.clock.Set(host::DateFromYmd(2024, 5, 1) + 1.0 - 0.2 / host::kSecondsPerDay);
  EXPECT_TRUE(w.Click(3, GuardedButton::kConnect));
  w.clock.Advance(0.4);
  EXPECT_TRUE(w.Click(3, GuardedButton::kConnect));
  // The very first click of the day is not taken for a repeat of "no click".
  w.clock.Set(host::DateFromYmd(2024, 5, 2) + 0.1 / host::kSecondsPerDay);
  EXPECT_TRUE(w.Click(4, GuardedButton::kConnect));

  EXPECT_DOUBLE_EQ(ui::DoubleClickGuard::SecondsFor(GuardedButton::kRequery), 2.0);
  EXPECT_DOUBLE_EQ(ui::DoubleClickGuard::SecondsFor(GuardedButton::kTest), 1.0);
}

}  // namespace
