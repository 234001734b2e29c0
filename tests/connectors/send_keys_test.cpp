/*
 * Tests the SendKeys connector in a ConnectorWorld with a fake clock and a fake key sender that
 * records each key group it is given. Connecting writes the default Output template to the INI and
 * shows it in the chooser. A punch expands the template and types it one group at a time, with the
 * Interval setting as the pause between groups. Bad key syntax and sender errors both mark the
 * slot as failed but leave it connected. Every test starts with another program holding the focus,
 * so typing is allowed unless a test brings the program's own window to the front.
 */
#include "connectors/send_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "connectors/simple_punch.h"
#include "support/connector_world.h"

namespace connectors {
namespace {

using testing_support::ConnectorWorld;

constexpr int kTarget = 1;

class SendKeysTest : public testing::Test {
 protected:
  // Foreground false is the state in which SendKeys types; NothingTypedWhileOwnWindowHasFocus
  // switches it to true to check the opposite case.
  SendKeysTest() {
    cw.flags.debug = true;
    cw.world.window.set_foreground(false);  // another program has the focus
  }

  // Milliseconds the fake clock moved while `action` ran.
  template <typename Action>
  long SleptMs(Action action) {
    double before = cw.world.clock.Now();
    action();
    // The clock counts in days, so the difference is scaled to milliseconds and rounded to undo
    // floating error: a 60 ms step is about 6.9e-7 days, which comes back as exactly 60.
    return std::lround((cw.world.clock.Now() - before) * host::kSecondsPerDay * 1000);
  }

  ConnectorWorld cw;
};

TEST_F(SendKeysTest, ConnectWritesTemplateAndShowsIt) {
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kSendKeys));
  // Handle 0 marks a connected slot, and kNoHandle (checked after Disconnect) marks a free one.
  EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);
  const std::string expected =
      "%PunchDate% %PunchTime%: ChipNr %ChipNr% punched CodeNr %CodeNr%.{ENTER}";
  EXPECT_EQ(cw.View(kTarget).chooser_text, "SendKeys: " + expected);
  EXPECT_NE(cw.world.IniText().find("Output=" + expected), std::string::npos);

  cw.Disconnect(kTarget);
  EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
}

TEST_F(SendKeysTest, PunchTypesGroupsPacedByInterval) {
  cw.world.WriteIni("[SendKeys]\nOutput=%CodeNr%^a{ENTER}\nInterval=20 # ms\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kSendKeys));

  // The sample punch has CodeNr 31 and ChipNr 123456, so this Output expands to "31^a{ENTER}", as
  // the log line below confirms.
  long slept = SleptMs([&] { cw.Punch(kTarget, ConnectorWorld::SamplePunch()); });

  // Each plain character becomes its own group, while a modifier with its key ("^a") or a braced
  // name ("{ENTER}") stays one group, so there are four groups here.
  EXPECT_EQ(cw.keys.groups, (std::vector<std::string>{"3", "1", "^a", "{ENTER}"}));
  // Only the three gaps between the four groups are waited; there is no pause after the last
  // group: 3 × 20 = 60 ms.
  EXPECT_EQ(slept, 3 * 20);
  EXPECT_EQ(cw.View(kTarget).status, "Status: active, ready");
  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kActive);
  EXPECT_NE(cw.world.LogText().find("Target.SendKeys.SimplePunch: 31^a{ENTER}"), std::string::npos);
}

TEST_F(SendKeysTest, IntervalSetting) {
  struct Case {
    const char* value;  // nullptr: missing
    int expected;
  };
  // A missing value gives the default of 50, and 7000 is capped at 5000. Below the minimum, -3
  // falls back to the default 50 rather than to 0. Text that is not a number ("fast") reads as 0,
  // and a comment after '#' is ignored along with blanks, so " 120 # ms" gives 120.
  const Case cases[] = {{nullptr, 50}, {"0", 0},    {"7000", 5000},    {"5000", 5000},
                        {"-3", 50},    {"fast", 0}, {" 120 # ms", 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "missing");
    cw.world.WriteIni(c.value ? std::string("[SendKeys]\nInterval=") + c.value + "\n" : "");
    EXPECT_EQ(ReadKeyInterval(cw.services), c.expected);
    // "abc" is three groups with two gaps, so the fake clock advances by twice the interval.
    EXPECT_EQ(SleptMs([&] { SendKeys(cw.services, "abc", true); }), 2 * c.expected);
  }
  // A missing interval is written with its comment.
  cw.world.WriteIni("[SendKeys]\n");
  // Called only so that it writes the missing key; its return value is not needed here.
  ReadKeyInterval(cw.services);
  EXPECT_NE(cw.world.IniText().find("Interval=50 # time between each keypress, in milliseconds "
                                    "(min=0, default=50, max=5000)"),
            std::string::npos);
  // Without wait the groups follow each other at once.
  EXPECT_EQ(SleptMs([&] { SendKeys(cw.services, "abc", false); }), 0);
}

TEST_F(SendKeysTest, NothingTypedWhileOwnWindowHasFocus) {
  cw.world.WriteIni("[SendKeys]\nOutput=%CodeNr%{ENTER}\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kSendKeys));
  // Set after Connect, so only the punch sees the program's own window in front.
  cw.world.window.set_foreground(true);

  cw.Punch(kTarget, ConnectorWorld::SamplePunch());

  EXPECT_TRUE(cw.keys.groups.empty());
  // A skipped punch does not count as a failure: the status stays ready.
  EXPECT_EQ(cw.View(kTarget).status, "Status: active, ready");
}

TEST_F(SendKeysTest, InvalidKeySyntaxTypesNothingAndFails) {
  struct Case {
    const char* output;
    const char* logged;
  };
  // Only the first case checks the full log format, with the "(Ext)" source, error number and
  // message; the others match only the tail that names the bad group.
  const Case cases[] = {
      {"%CodeNr%{}",
       "Target.SimplePunch.ERROR(Ext): 0x5=Invalid procedure call or argument: "
       "key group \"{}\""},
      {"%CodeNr%{ENTER", "key group \"{ENTER\""},
      {"%CodeNr%()", "key group \"()\""},
      {"%CodeNr%{NOSUCHKEY}", "key group \"{NOSUCHKEY}\": unknown key name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    cw.world.WriteIni(std::string("[SendKeys]\nOutput=") + c.output + "\n");
    ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kSendKeys));
    // Cleared on each pass so that the empty check below covers only this case's punch.
    cw.keys.groups.clear();

    EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
              ports::SlotTable::WriteResult::kNotTaken);

    // Nothing is typed, not even the "31" that comes before the bad group. This shows that the
    // whole expanded text is checked before the first group is sent.
    EXPECT_TRUE(cw.keys.groups.empty());
    EXPECT_EQ(cw.View(kTarget).status, "Status: last punch failed!");
    EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kFailed);
    EXPECT_NE(cw.world.LogText().find(c.logged), std::string::npos);
    EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);  // still connected
    // Disconnecting gives the next case's Connect a free slot to start from.
    cw.Disconnect(kTarget);
  }
}

TEST_F(SendKeysTest, SenderFailureStopsTypingAndFails) {
  cw.world.WriteIni("[SendKeys]\nOutput=abc\n");
  ASSERT_TRUE(cw.Connect(kTarget, ports::kind::kSendKeys));
  // From now on the fake sender returns this error number and message for each group it is given.
  cw.keys.fail = {host::kKeyErrorNoDevice, "Device unavailable: cannot open the X display \":9\""};

  EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
            ports::SlotTable::WriteResult::kNotTaken);

  // Only the first group reaches the sender; once it fails, "b" and "c" are never sent.
  EXPECT_EQ(cw.keys.groups, std::vector<std::string>{"a"});
  EXPECT_EQ(cw.View(kTarget).status, "Status: last punch failed!");
  EXPECT_NE(cw.world.LogText().find("Target.SimplePunch.ERROR(Ext): 0x44=Device unavailable: "
                                    "cannot open the X display \":9\""),
            std::string::npos);

  // The next punch that gets through shows the target active again.
  cw.keys.fail = {};
  // With the failure cleared, the same slot takes the next punch and its status goes back from
  // failed to ready.
  EXPECT_EQ(cw.Punch(kTarget, ConnectorWorld::SamplePunch()),
            ports::SlotTable::WriteResult::kTaken);
  EXPECT_EQ(cw.View(kTarget).status, "Status: active, ready");
}

TEST_F(SendKeysTest, NoDisplayIsReportedNotFatal) {
  // A display that does not exist: the real sender reports it as a value.
  auto sender = host::MakeXdoKeySender(":32761");
  host::KeySendResult result = sender->SendGroup("a");
  EXPECT_EQ(result.number, host::kKeyErrorNoDevice);
  EXPECT_NE(result.message.find(":32761"), std::string::npos);
  // Invalid syntax is refused before the display is looked for.
  EXPECT_EQ(sender->SendGroup("{}").number, host::kKeyErrorInvalidArgument);
}

}  // namespace
}  // namespace connectors
