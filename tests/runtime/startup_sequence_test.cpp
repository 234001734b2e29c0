/*
 * Tests runtime::StartupSequence on a TestWorld: Run executes the added steps in order, given the
 * world's errors and a name. With no dialog answer queued, a throwing step is reported (the
 * clipboard holds the text) and Run goes on and returns true. A queued Cancel makes Run return
 * false right after the failing step. Stop called from a step ends Run with true, no later step
 * and no dialog.
 */
#include "runtime/startup_sequence.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_world.h"

namespace {

using testing_support::TestWorld;

struct StartupSequenceTest : ::testing::Test {
  TestWorld world;
  runtime::StartupSequence sequence;
  std::vector<std::string> ran;

  // The middle step records itself before throwing, so ran shows both that it was entered and
  // whether the steps after it ran.
  void AddSteps() {
    sequence.Add("One", [this] { ran.push_back("One"); });
    sequence.Add("Fails", [this] {
      ran.push_back("Fails");
      throw std::runtime_error("bad step");
    });
    sequence.Add("Three", [this] { ran.push_back("Three"); });
  }
};

TEST_F(StartupSequenceTest, OkSkipsTheFailingStepAndGoesOn) {
  AddSteps();
  EXPECT_TRUE(sequence.Run(world.errors, "Zeb_Duvuv"));
  EXPECT_EQ(ran, (std::vector<std::string>{"One", "Fails", "Three"}));
  // The report joins the given name, FormLoad and the step name, then the exception text.
  EXPECT_NE(world.window.clipboard().find("Zeb_Duvuv.FormLoad.Fails: bad step"), std::string::npos);
}

TEST_F(StartupSequenceTest, CancelEndsTheSequence) {
  AddSteps();
  world.window.QueueDialogAnswer(ui::DialogResult::kCancel);
  EXPECT_FALSE(sequence.Run(world.errors, "Zeb_Duvuv"));
  EXPECT_EQ(ran, (std::vector<std::string>{"One", "Fails"}));
}

TEST_F(StartupSequenceTest, StopEndsQuietly) {
  // This step pushes nothing, so an empty ran proves "Never" was skipped.
  sequence.Add("Stops", [this] { sequence.Stop(); });
  sequence.Add("Never", [this] { ran.push_back("Never"); });
  EXPECT_TRUE(sequence.Run(world.errors, "Zeb_Duvuv"));
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(world.window.dialogs().empty());
}

}  // namespace
