/*
 * Tests the dispatcher that sends one punch record to one target slot and logs the outcome, using
 * fake port slots in place of real writers. DispatchRig builds the chain the dispatcher needs: the
 * world's settings and window feed StationModes, which feeds TokenSubstitution, which, together
 * with the slots, feeds PunchDispatch. Each test sends a punch through Send, then compares the
 * fake's recorded writes with the message texts, which have their time prefix removed. The cases
 * cover [FilterPunch] include/exclude lines, slot-specific override sections, a kind with no
 * writer, failing or releasing writers, and the slow-processing warning with its seconds text.
 */
#include "core/punch_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "host/date.h"
#include "runtime/message_list.h"
#include "support/fake_port_slots.h"
#include "support/test_world.h"

namespace core {
namespace {

using runtime::colour::kError;
using runtime::colour::kNormal;
using runtime::colour::kWarning;
using testing_support::FakePortSlots;
using testing_support::TestWorld;

// Kind number that marks a slot as a FILE target; SentLine's default label matches it.
constexpr std::int32_t kFile = 15;
constexpr int kSlot = 2;  // "Target2"

// CodeNr 31, ChipNr 123456, 2024-05-01 10:07:03.500.
PunchRecord SamplePunch(std::int32_t code_nr = 31) {
  // PunchSubSec 128 is what SentLine expects to see logged as ".500" after the 10:07:03 time.
  PunchRecord record;
  record.CodeNr = code_nr;
  record.ChipNr = 123456;
  record.StationMode = 2;
  record.PunchTime = host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3);
  record.PunchSubSec = 128;
  return record;
}

// Chip and time are fixed to SamplePunch's values, so only the code and the writer's label vary
// between expected lines.
std::string SentLine(std::int32_t code_nr, const std::string& label = "FILE") {
  return "Target2: Punch sent! (" + label + ", ChipNr=123456, CodeNr=" + std::to_string(code_nr) +
         ", Time=10:07:03.500)";
}

// The dispatcher with a FILE target in slot 2 and everything it needs.
struct DispatchRig {
  // Every rig starts with exactly one target in use, slot 2, so a plain Send has somewhere to go.
  DispatchRig() { slots.SetKind(kSlot, kFile); }

  // The texts of the message list, without their time.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    // substr(11) drops the fixed-width time in front of each entry; an entry shorter than 11
    // characters would make substr throw std::out_of_range.
    for (const auto& entry : world.log.messages().entries()) texts.push_back(entry.text.substr(11));
    return texts;
  }
  // at(0) throws on an empty list, so tests call this only after expecting at least one message.
  std::uint32_t FirstColour() const { return world.log.messages().entries().at(0).colour; }
  // Only SendResult::kSent counts as true; a filtered punch, a missing writer and a failed write
  // all give false.
  bool Send(std::int32_t code_nr = 31, int slot = kSlot) {
    PunchRecord record = SamplePunch(code_nr);
    return dispatch.SendPunch(slot, record) == SendResult::kSent;
  }

  // Members are built in declaration order and each later one takes references to earlier ones, so
  // moving a line up would hand out unconstructed objects.
  TestWorld world;
  EmptyStationRegistry registry;
  StationModes modes{world.settings, world.window, registry};
  TokenSubstitution tokens{world.settings, modes, world.clock};
  FakePortSlots slots{&world.clock, &world.log};
  PunchDispatch dispatch{world.settings, world.log, world.clock, tokens, slots};
};

// Table-driven tests build a fresh DispatchRig per row instead, so writes and messages from one
// row never leak into the next.
class PunchDispatchTest : public testing::Test {
 protected:
  std::vector<std::string> Messages() const { return rig.Messages(); }
  bool Send(std::int32_t code_nr = 31) { return rig.Send(code_nr); }

  DispatchRig rig;
  // These references bind after rig is constructed, because rig is declared first.
  TestWorld& world = rig.world;
  FakePortSlots& slots = rig.slots;
  PunchDispatch& dispatch = rig.dispatch;
};

TEST_F(PunchDispatchTest, SentPunchIsLoggedWithTheKindName) {
  EXPECT_TRUE(Send());
  ASSERT_EQ(slots.written.size(), 1u);
  EXPECT_EQ(slots.written[0].slot, kSlot);
  EXPECT_EQ(slots.written[0].record.ChipNr, 123456);
  EXPECT_EQ(Messages(), std::vector<std::string>{SentLine(31)});
  EXPECT_EQ(world.log.messages().newest().colour, kNormal);
}

struct FilterCase {
  const char* filter;  // the line's value in [FilterPunch]; nullptr: no line
  std::int32_t code_nr;
  bool passes;
  const char* error;  // the invalid-keyword message, or nullptr
};

// Rows show the filter rules: keywords ignore case, numbers must match whole (131 does not match
// 31), text after '#' is dropped, a trailing comma is harmless, a bare INCLUDE lets nothing
// through and a bare EXCLUDE lets everything through. An unknown keyword logs an error first but
// still passes the punch.
TEST_F(PunchDispatchTest, FilterByCodeNr) {
  const FilterCase cases[] = {
      {nullptr, 31, true, nullptr},
      {"INCLUDE, 31, 32", 31, true, nullptr},
      {"INCLUDE, 31, 32", 32, true, nullptr},
      {"INCLUDE, 31, 32", 3, false, nullptr},
      {"INCLUDE,131", 31, false, nullptr},  // whole numbers only
      {"INCLUDE,31 # start only", 31, true, nullptr},
      {"INCLUDE,31 # start only", 32, false, nullptr},
      {"exclude,100", 100, false, nullptr},
      {"exclude,100", 1000, true, nullptr},
      {"Exclude,100,", 10, true, nullptr},
      {"INCLUDE", 31, false, nullptr},
      {"EXCLUDE", 31, true, nullptr},
      {"ONLY,31", 31, true, "Target2.FilterPunch.ERROR: Invalid Keyword 'ONLY'!"},
      {"in clude,5", 5, true, nullptr},  // blanks go before the keyword is read
      {"# off", 31, true, nullptr},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(std::string(c.filter ? c.filter : "(none)") + " / " + std::to_string(c.code_nr));
    DispatchRig r;
    // The Target3 line is there in every row to show that another slot's entry never filters
    // Target2.
    std::string ini = "[FilterPunch]\nTarget3=INCLUDE,999\n";
    if (c.filter) ini += std::string("Target2=") + c.filter + "\n";
    r.world.WriteIni(ini);

    EXPECT_EQ(r.Send(c.code_nr), c.passes);
    EXPECT_EQ(r.slots.written.size(), c.passes ? 1u : 0u);
    std::vector<std::string> expected;
    if (c.error) expected.push_back(c.error);
    // A filtered punch logs a NOTE naming its code in place of the sent line.
    expected.push_back(c.passes ? SentLine(c.code_nr)
                                : "Target2.FilterPunch.NOTE: CodeNr=" + std::to_string(c.code_nr) +
                                      ": Ignored!");
    EXPECT_EQ(r.Messages(), expected);
    if (c.error) {
      EXPECT_EQ(r.FirstColour(), kError);
    }
    // The ini text is compared unchanged, so reading an absent Target2 key writes no default into
    // the file.
    EXPECT_EQ(r.world.IniText(), ini);  // a missing filter is not written
  }
}

// [FilterPunch@Target2] is the filter of Target2 wherever it stands; other slots keep the
// plain section.
TEST_F(PunchDispatchTest, SlotSectionOverridesThePlainFilter) {
  struct Case {
    const char* ini;
    int slot;
    std::int32_t code_nr;
    bool passes;
    bool override_used;
  };
  // The plain section allows only 99 for both slots, while the override allows only 31 for
  // Target2, so Target2 passes 31 and drops 99, and Target3 does the reverse.
  const char* both =
      "[FilterPunch]\nTarget2=INCLUDE,99\nTarget3=INCLUDE,99\n"
      "[FilterPunch@Target2]\nTarget2=INCLUDE,31 # start only\n";
  // With no plain section, Target3 has no filter at all and passes 31, while Target2 excludes it.
  const char* only_override = "[FilterPunch@Target2]\nTarget2=EXCLUDE,31\n";
  const Case cases[] = {
      {both, 2, 31, true, true},           {both, 2, 99, false, true},
      {both, 3, 31, false, false},         {both, 3, 99, true, false},
      {only_override, 2, 31, false, true}, {only_override, 2, 32, true, true},
      {only_override, 3, 31, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ini << " Target" << c.slot << " " << c.code_nr);
    DispatchRig r;
    // Slot 3 is made a FILE target as well, so the Target3 rows can be sent.
    r.slots.SetKind(3, kFile);
    r.world.WriteIni(c.ini);
    EXPECT_EQ(r.Send(c.code_nr, c.slot), c.passes);
    std::vector<std::string> messages = r.Messages();
    // Use of the override shows as a ReadINI note as the first message; rows for Target3 must not
    // produce it.
    bool used = !messages.empty() &&
                messages[0] == "ReadINI: Target-specific config used: [FilterPunch@Target2] Target2";
    EXPECT_EQ(used, c.override_used) << testing::PrintToString(messages);
  }
}

TEST_F(PunchDispatchTest, KindWithoutWriterIsReportedAndNothingSent) {
  // Kind 5 with no writer makes Send fail, files one invalid-protocol report tagged ".SendPunch",
  // and logs one error naming the kind.
  slots.SetKind(kSlot, 5);
  slots.writer(kSlot).present = false;
  EXPECT_FALSE(Send());
  ASSERT_EQ(slots.invalid_protocol_reports.size(), 1u);
  EXPECT_EQ(slots.invalid_protocol_reports[0].first, kSlot);
  EXPECT_EQ(slots.invalid_protocol_reports[0].second, ".SendPunch");
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Target2.SendPunch.ERROR: Invalid Protocol! (5=ROCread)"});
}

TEST_F(PunchDispatchTest, FailedWriterIsNotReportedAsSent) {
  slots.writer(kSlot).fail = true;
  slots.writer(kSlot).log_text = "Target2.FileWrite.ERROR: disk full";
  EXPECT_FALSE(Send());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Target2.FileWrite.ERROR: disk full"});

  // A writer that gave up its port has released the slot.
  slots.SetKind(3, kFile);
  // A writer that releases its slot also makes Send false, and it adds no message: the count stays
  // at the one from the first failure.
  slots.writer(3).release = true;
  EXPECT_FALSE(rig.Send(31, 3));
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(PunchDispatchTest, WriterNamesTheRecord) {
  // A writer's own label replaces "FILE" inside the sent line.
  slots.writer(kSlot).label = "EC_TransRec.Mod";
  EXPECT_TRUE(Send());
  EXPECT_EQ(Messages(), std::vector<std::string>{SentLine(31, "EC_TransRec.Mod")});
}

struct SlowCase {
  double seconds;
  const char* warning;  // the seconds in the warning, or nullptr for none
};

TEST_F(PunchDispatchTest, SlowWriterIsWarnedAbout) {
  // 5.0 s passes quietly and 5.2 s is warned about, so the limit lies between them. The warning
  // comes before the sent line, in warning colour, and from ten seconds on the figure is whole
  // seconds: 10.45 gives "10" and 10.7 gives "11".
  const SlowCase cases[] = {
      {0, nullptr}, {5.0, nullptr}, {5.2, "5.2"}, {6.31, "6.3"}, {10.45, "10"}, {10.7, "11"},
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    DispatchRig r;
    r.slots.writer(kSlot).seconds = c.seconds;
    EXPECT_TRUE(r.Send());
    std::vector<std::string> expected;
    if (c.warning) {
      expected.push_back(
          std::string("Target2.SendPunch.WARNING: Punch-processing was rather slow! (") +
          c.warning + " seconds)");
    }
    expected.push_back(SentLine(31));
    EXPECT_EQ(r.Messages(), expected);
    if (c.warning) {
      EXPECT_EQ(r.FirstColour(), kWarning);
    }
  }
}

TEST(SlowSecondsTextTest, TenthsBelowTenSecondsWholeSecondsFromThere) {
  // Below ten seconds the text has one decimal, and from ten seconds on it has none. 9.96 rounds
  // up to 10 and is then printed whole, as "10", not "10.0". The halves 0.25 and 10.5 come out as
  // "0.2" and "10".
  const std::pair<float, const char*> cases[] = {
      {6.3f, "6.3"}, {0.5f, "0.5"}, {0.25f, "0.2"}, {9.94f, "9.9"}, {9.96f, "10"},
      {10.4f, "10"}, {10.5f, "10"}, {10.7f, "11"},  {0.0f, "0.0"},  {125.0f, "125"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(SlowSecondsText(seconds), text) << seconds;
}

TEST_F(PunchDispatchTest, CheckSlowGivesTheElapsedTimeAcrossMidnight) {
  // 23:59:58 plus 7 s crosses midnight, yet CheckSlow writes 7.0 back into start, so start holds
  // the elapsed seconds after the call.
  world.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(23, 59, 58));
  float start = world.clock.Timer();
  world.clock.Advance(7);
  CheckSlow(world.log, world.clock, start, "Target.Test");
  EXPECT_FLOAT_EQ(start, 7.0f);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Target.Test was rather slow! (7.0 seconds)"});

  // 1.5 s is under the limit, so the second call adds no message but still stores its elapsed time
  // in start.
  start = world.clock.Timer();
  world.clock.Advance(1.5);
  CheckSlow(world.log, world.clock, start, "Target.Test");
  EXPECT_FLOAT_EQ(start, 1.5f);
  EXPECT_EQ(Messages().size(), 1u);
}

}  // namespace
}  // namespace core
