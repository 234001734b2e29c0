/*
 * Tests the intake that takes a punch from a source, checks it, stores it in the punch ring and
 * hands it to every target slot in use. IntakeRig is a PipelineWorld whose clock stands at
 * 2024-05-01 10:00:00 and whose slot 1 is a FILE target; Punch builds records at a given age
 * relative to that clock. The steps the tests show are: log the punch, drop network messages
 * before counting, count it and register its station, warn about old, future or finish-coded
 * punches, translate numbers (a result of 0 drops the punch), and ignore a repeat of one of the
 * last ten stored punches. The stored copy then goes to each slot in rising slot order, and the
 * punch beeps unless the last message is an error.
 */
#include "core/punch_intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "host/date.h"
#include "runtime/message_list.h"
#include "runtime/run_flags.h"
#include "support/pipeline_world.h"

namespace core {
namespace {

using runtime::colour::kError;
using runtime::colour::kNormal;
using runtime::colour::kSuccess;
using runtime::colour::kWarning;
using testing_support::FakePortSlots;
using testing_support::TestWorld;

constexpr std::int32_t kFile = 15;
constexpr std::int32_t kRocRead = 5;

// The pipeline from the intake to fake targets, the clock standing at 2024-05-01 10:00:00.
struct IntakeRig : testing_support::PipelineWorld {
  // Slot 1 is the default target; tests add more slots with SetKind.
  IntakeRig() { slots.SetKind(1, kFile); }

  // A control punch `age` seconds before now (negative: ahead of now).
  PunchRecord Punch(double age = 0, std::int32_t code_nr = 31, std::int32_t chip_nr = 123456) {
    PunchRecord record;
    record.CodeNr = code_nr;
    record.ChipNr = chip_nr;
    record.StationMode = 2;
    // PunchTime counts in days, so the age in seconds is divided down; an age of 2 puts the punch
    // 2/86400 of a day before now, at 09:59:58.
    record.PunchTime = world.clock.Now() - age / host::kSecondsPerDay;
    return record;
  }
  void Receive(PunchRecord record, bool skip_checks = false) {
    // "Source: " prefixes the intake's own log lines, which is why expected warnings start with
    // "Source.".
    intake.ReceivePunch("Source: ", record, skip_checks);
  }
  int Beeps() const {
    // Only 1000 Hz, 75 ms tones count, so any other tone the window plays is not taken for a punch
    // beep.
    int beeps = 0;
    for (const auto& tone : world.window.tones())
      if (tone.frequency_hz == 1000 && tone.duration_ms == 75) ++beeps;
    return beeps;
  }
};

class PunchIntakeTest : public testing::Test {
 protected:
  IntakeRig rig;
};

TEST_F(PunchIntakeTest, AcceptedPunchIsLoggedCountedStoredAndSentToEveryTargetInUse) {
  // Targets in slots 1, 3 and 9 are written in rising slot order. The ring index moves from its
  // starting kSize-1 to 0 on the first store, and a 2-second-old punch is too young for a warning.
  rig.slots.SetKind(3, 12);
  rig.slots.SetKind(9, kFile);
  PunchRecord record = rig.Punch(2);
  record.PunchSubSec = 128;
  rig.Receive(record);

  ASSERT_FALSE(rig.Messages().empty());
  EXPECT_EQ(rig.Messages()[0], "Source: ChipNr=123456, CodeNr=31, Time=09:59:58.500");
  EXPECT_EQ(rig.world.log.messages().entries()[0].colour, kSuccess);
  EXPECT_EQ(rig.slots.received_punches, 1);
  ASSERT_EQ(rig.slots.registered_stations.size(), 1u);
  EXPECT_EQ(rig.slots.registered_stations[0].CodeNr, 31);

  EXPECT_EQ(rig.ring.index, 0);
  EXPECT_EQ(rig.ring.entries[0].ChipNr, 123456);
  ASSERT_EQ(rig.slots.written.size(), 3u);
  EXPECT_EQ(rig.slots.written[0].slot, 1);
  EXPECT_EQ(rig.slots.written[1].slot, 3);
  EXPECT_EQ(rig.slots.written[2].slot, 9);
  EXPECT_EQ(rig.Messages(kWarning), std::vector<std::string>{});
}

TEST_F(PunchIntakeTest, FailingTargetDoesNotStopTheOthers) {
  // Slot 1's failure is logged, but slot 2 is still written and its sent line is the last message.
  rig.slots.SetKind(2, kFile);
  rig.slots.writer(1).fail = true;
  rig.slots.writer(1).log_text = "Target.FileWrite.ERROR: disk full";
  rig.Receive(rig.Punch());
  EXPECT_EQ(rig.slots.WrittenTo(2).size(), 1u);
  EXPECT_EQ(rig.Messages().back(),
            "Target2: Punch sent! (FILE, ChipNr=123456, CodeNr=31, Time=10:00:00.000)");
}

struct ClockCase {
  double age;           // seconds before now; negative: ahead
  const char* warning;  // the number, unit and word, or nullptr for no warning
  bool web_poller = false;
  int heartbeat_ms = 20000;
  double now_fraction = 0;  // milliseconds of "now" as a fraction of a second
};

TEST(PunchIntakeClockTest, OldAndFuturePunchesAreWarnedAbout) {
  // Old punches are warned about from 10 s. Units step up at 120 s, 7200 s and 2 days, with whole
  // values rounded down, so 7199 s gives "119 minutes". Punches up to 120 s ahead are tolerated,
  // and 121 s ahead gives "2 minutes ahead". For a web poller the limit is 20 s plus the heartbeat
  // in whole seconds: with 20999 ms, 39 s passes and 40 s is warned about. Now is cut to the whole
  // second, so 9.9 s reads as 9.
  const ClockCase cases[] = {
      {0, nullptr},
      {9, nullptr},
      {10, "10 seconds old"},
      {119, "119 seconds old"},
      {120, "2 minutes old"},
      {7199, "119 minutes old"},
      {7200, "2 hours old"},
      {172799, "47 hours old"},
      {2 * 86400 + 3600, "2 days old"},
      {400 * 86400, "400 days old"},
      {-100, nullptr},
      {-120, nullptr},
      {-121, "2 minutes ahead"},
      {-150, "2 minutes ahead"},
      {-3 * 86400, "3 days ahead"},
      // A web service delivers late: 2 x 10 s plus its polling interval.
      {35, nullptr, true, 20000},
      {39, nullptr, true, 20999},
      {40, "40 seconds old", true, 20999},
      {19, nullptr, true, 0},
      {20, "20 seconds old", true, 0},
      // "Now" counts to the whole second: 9.9 s after the punch is still 9 s.
      {9.9, nullptr, false, 20000, 0.9},
      {10.1, "10 seconds old", false, 20000, 0.1},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.age);
    IntakeRig rig;
    rig.slots.source_is_web_poller = c.web_poller;
    rig.slots.heartbeat_interval_ms = c.heartbeat_ms;
    // The fraction is added before the punch is built, so the punch's age is measured from the
    // fractional now; rounding the punch below then isolates the truncation of now.
    rig.world.clock.Advance(c.now_fraction);
    PunchRecord record = rig.Punch(c.age);
    // Punch times are whole seconds.
    record.PunchTime = std::round(record.PunchTime * host::kSecondsPerDay) / host::kSecondsPerDay;
    rig.Receive(record);

    std::vector<std::string> expected;
    if (c.warning) {
      expected.push_back(std::string("Source.WARNING: Punch is ") + c.warning +
                         "! (Check PC- and station time!)");
    }
    EXPECT_EQ(rig.Messages(kWarning), expected);
    // A clock warning never stops the punch from reaching the target.
    EXPECT_EQ(rig.slots.written.size(), 1u);  // the punch is kept either way
  }
}

TEST(PunchIntakeClockTest, PunchesWithoutARealDateOrWithSkipChecksAreNotChecked) {
  struct Case {
    const char* name;
    PunchRecord record;
    bool skip_checks;
    bool warned;
  };
  const double y2000 = host::kYear2000Date;
  // On the year-2000 date, times before 00:00:10 skip the clock check and 00:00:10 is checked.
  // Code 255 is skipped only in mode 1. Day 45000 lies far from the clock's date, so every checked
  // row warns, and skip_checks turns the check off.
  const Case cases[] = {
      {"no date, 00:00:09", {31, 5, 2, y2000 + host::TimeFromHms(0, 0, 9), 0}, false, false},
      {"no date, 00:00:00", {31, 5, 2, y2000, 0}, false, false},
      {"first checked time", {31, 5, 2, y2000 + host::TimeFromHms(0, 0, 10), 0}, false, true},
      {"radio readout", {255, 5, 1, 45000, 0}, false, false},
      {"code 255 in another mode", {255, 5, 2, 45000, 0}, false, true},
      {"mode 1 with another code", {124, 5, 1, 45000, 0}, false, true},
      {"checks skipped", {31, 5, 2, 45000, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeRig rig;
    rig.Receive(c.record, c.skip_checks);
    EXPECT_EQ(rig.Messages(kWarning).size(), c.warned ? 1u : 0u);
    EXPECT_EQ(rig.slots.written.size(), 1u);
  }
}

TEST_F(PunchIntakeTest, NetworkMessageIsDroppedSilentlyBeforeTheCounter) {
  // Mode 15 with code 0 is logged, but it is not counted, registered, stored or sent; the ring
  // index stays at its starting value kSize-1.
  PunchRecord record = rig.Punch(0, 0);
  record.StationMode = 15;
  rig.Receive(record);
  EXPECT_EQ(rig.Messages(),
            std::vector<std::string>{"Source: ChipNr=123456, CodeNr=0, Time=10:00:00.000"});
  EXPECT_EQ(rig.slots.received_punches, 0);
  EXPECT_TRUE(rig.slots.registered_stations.empty());
  EXPECT_TRUE(rig.slots.written.empty());
  EXPECT_EQ(rig.ring.index, PunchRing::kSize - 1);

  // Without the network mode, code 0 is counted and then dropped by the translation.
  record.StationMode = 2;
  rig.Receive(record);
  EXPECT_EQ(rig.slots.received_punches, 1);
  EXPECT_EQ(rig.Messages().back(), "TranslateNumber.WARNING: Punch with CodeNr=0: Ignored!");
  EXPECT_TRUE(rig.slots.written.empty());
  EXPECT_EQ(rig.ring.index, PunchRing::kSize - 1);
}

TEST(PunchIntakeFinishTest, ControlCodeAtAFinishIsWarnedAboutAndKept) {
  struct Case {
    std::int32_t mode;
    std::int32_t code_nr;
    const char* warning;
  };
  // Finish modes 4 and 20 warn about codes above 30 but keep the punch; code 30 is the boundary,
  // and modes 2 and 13 do not warn.
  const Case cases[] = {
      {4, 31, "Source.WARNING: Punch with StationMode=Finish and CodeNr>30 received!"},
      {20, 200, "Source.WARNING: Punch with StationMode=Finish+ and CodeNr>30 received!"},
      {4, 30, nullptr},
      {2, 31, nullptr},
      {13, 31, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_nr);
    IntakeRig rig;
    PunchRecord record = rig.Punch(0, c.code_nr);
    record.StationMode = c.mode;
    rig.Receive(record);
    EXPECT_EQ(rig.Messages(kWarning),
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    EXPECT_EQ(rig.slots.written.size(), 1u);
  }
}

TEST_F(PunchIntakeTest, TranslatedNumbersAreStoredAndSent) {
  // The translation line is the second message, after the punch line, and both the ring and the
  // target receive 131.
  rig.world.WriteIni("[TranslateCodeNr]\n31=131\n");
  rig.Receive(rig.Punch());
  EXPECT_EQ(rig.Messages()[1], "TranslateCodeNr: 31 => 131");
  EXPECT_EQ(rig.ring.entries[0].CodeNr, 131);
  ASSERT_EQ(rig.slots.written.size(), 1u);
  EXPECT_EQ(rig.slots.written[0].record.CodeNr, 131);
}

TEST_F(PunchIntakeTest, CodeTranslatedToZeroIsCountedButNotStored) {
  // A code translated to 0 is dropped just like a received code 0: it is counted but neither
  // stored nor sent.
  rig.world.WriteIni("[TranslateCodeNr]\n31=0\n");
  rig.Receive(rig.Punch());
  EXPECT_EQ(rig.slots.received_punches, 1);
  EXPECT_EQ(rig.Messages().back(), "TranslateNumber.WARNING: Punch with CodeNr=0: Ignored!");
  EXPECT_TRUE(rig.slots.written.empty());
  EXPECT_EQ(rig.ring.index, PunchRing::kSize - 1);
}

TEST(PunchIntakeRepetitionTest, SamePunchWithinThreeSecondsIsIgnored) {
  struct Case {
    double later;  // seconds between the first and the second punch
    std::int32_t code_nr;
    std::int32_t chip_nr;
    bool skip_checks;
    bool ignored;
  };
  // A punch with the same chip and code within 3 s either way is ignored, and the cut lies between
  // 3.4 s and 3.6 s. A different chip or code, or skip_checks, lets it through. Both punches are
  // counted either way.
  const Case cases[] = {
      {0, 31, 123456, false, true},   {3, 31, 123456, false, true},
      {-3, 31, 123456, false, true},  {3.4, 31, 123456, false, true},
      {4, 31, 123456, false, false},  {3.6, 31, 123456, false, false},
      {-4, 31, 123456, false, false}, {0, 32, 123456, false, false},
      {0, 31, 123457, false, false},  {0, 31, 123456, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.later << " s, code " << c.code_nr << ", chip " << c.chip_nr
                                    << (c.skip_checks ? ", checks skipped" : ""));
    IntakeRig rig;
    // The first punch is 5 s old, so second punches at offsets between -4 and 4 s are 1 to 9 s old
    // and stay below the age warning.
    PunchRecord first = rig.Punch(5);
    rig.Receive(first);
    PunchRecord second = rig.Punch(5 - c.later, c.code_nr, c.chip_nr);
    second.PunchSubSec = 200;  // the fraction of the second plays no part
    rig.Receive(second, c.skip_checks);

    EXPECT_EQ(rig.slots.written.size(), c.ignored ? 1u : 2u);
    EXPECT_EQ(rig.ring.index, c.ignored ? 0 : 1);
    EXPECT_EQ(rig.slots.received_punches, 2);
    if (c.ignored) {
      EXPECT_EQ(rig.Messages().back(), "Source.NOTE: Repetitive input detected: Ignored!");
      EXPECT_EQ(rig.world.log.messages().newest().colour, kNormal);
    }
  }
}

TEST_F(PunchIntakeTest, RepetitionCheckLooksBackTenPunches) {
  // Chip 500 plus nine other punches fill the ten entries looked back on, so the repeat is caught,
  // and 1 + 9 punches are written.
  rig.Receive(rig.Punch(0, 31, 500));
  for (int i = 0; i < 9; ++i) rig.Receive(rig.Punch(0, 40 + i, 600));
  rig.Receive(rig.Punch(0, 31, 500));  // the 10th most recent: caught
  EXPECT_EQ(rig.slots.written.size(), 10u);

  // One more other punch pushes chip 500 eleven entries back, beyond the look-back, so the next
  // repeat is stored, written and becomes Recent(0).
  rig.Receive(rig.Punch(0, 49, 600));  // now 10 others since
  rig.Receive(rig.Punch(0, 31, 500));
  EXPECT_EQ(rig.slots.written.size(), 12u);
  EXPECT_EQ(rig.ring.Recent(0).ChipNr, 500);
}

TEST_F(PunchIntakeTest, RingWrapsAroundAfterOneHundredPunches) {
  // Starting two short of the end, the first store lands in entry 99 and the second wraps to entry
  // 0.
  rig.ring.index = PunchRing::kSize - 2;
  rig.Receive(rig.Punch(0, 31, 1));
  rig.Receive(rig.Punch(0, 31, 2));
  EXPECT_EQ(rig.ring.index, 0);
  EXPECT_EQ(rig.ring.entries[99].ChipNr, 1);
  EXPECT_EQ(rig.ring.entries[0].ChipNr, 2);
  // Both sides of the wrap are looked at.
  rig.Receive(rig.Punch(0, 31, 1));
  EXPECT_EQ(rig.ring.index, 0);
}

TEST_F(PunchIntakeTest, TargetsSeeTheStoredCopy) {
  rig.slots.SetKind(2, kFile);
  // Slot 1's writer edits the record it is given; slot 2 and the ring both see mode 18, so all
  // targets share the one stored record and later targets see earlier edits.
  rig.slots.writer(1).action = [](int, PunchRecord& record) { record.StationMode = 18; };
  PunchRecord record = rig.Punch();
  rig.Receive(record);
  ASSERT_EQ(rig.slots.WrittenTo(2).size(), 1u);
  EXPECT_EQ(rig.slots.WrittenTo(2)[0].record.StationMode, 18);
  EXPECT_EQ(rig.ring.entries[0].StationMode, 18);
}

TEST(PunchIntakeBeepTest, BeepsForAnAcceptedPunchUnlessTheLastMessageIsAnError) {
  struct Case {
    const char* name;
    bool punch_beep;
    bool web_poller;
    std::uint32_t target_log_colour;  // colour of the target's last message; 0: none
    int beeps;
  };
  const Case cases[] = {
      {"beep on", true, false, 0, 1},
      {"beep off", false, false, 0, 0},
      {"web service source", true, true, 0, 0},
      {"target error last", true, false, kError, 0},
      {"target warning last", true, false, kWarning, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeRig rig;
    rig.flags.punch_beep = c.punch_beep;
    rig.slots.source_is_web_poller = c.web_poller;
    rig.slots.heartbeat_interval_ms = 20000;
    // The extra target in slot 2 is written after slot 1, so its message is the last one logged;
    // it fails only when its colour is kError.
    if (c.target_log_colour != 0) {
      rig.slots.SetKind(2, kFile);
      rig.slots.writer(2).fail = c.target_log_colour == kError;
      rig.slots.writer(2).log_text = "Target2.Write: trouble";
      rig.slots.writer(2).log_colour = c.target_log_colour;
    }
    rig.Receive(rig.Punch());
    EXPECT_EQ(rig.Beeps(), c.beeps);
  }
}

TEST_F(PunchIntakeTest, DroppedPunchDoesNotBeep) {
  rig.flags.punch_beep = true;
  rig.Receive(rig.Punch());
  // The repeat is dropped, so only the first punch beeps.
  rig.Receive(rig.Punch());  // a repetition
  EXPECT_EQ(rig.Beeps(), 1);
}

TEST_F(PunchIntakeTest, PunchBeepAloneFollowsTheSameRule) {
  rig.flags.punch_beep = true;
  // PunchBeep on its own beeps on an empty log, stays silent after an error message, and stays
  // silent when punch_beep is off.
  rig.intake.PunchBeep();  // no message yet
  EXPECT_EQ(rig.Beeps(), 1);
  rig.world.log.LogMessage("Target.X.ERROR: failed", true, kError);
  rig.intake.PunchBeep();
  EXPECT_EQ(rig.Beeps(), 1);
  rig.flags.punch_beep = false;
  rig.world.log.LogMessage("ok", true, kNormal);
  rig.intake.PunchBeep();
  EXPECT_EQ(rig.Beeps(), 1);
}

TEST_F(PunchIntakeTest, SourceWithoutTargetsStillStoresThePunch) {
  // Kind 0 leaves slot 1 unused: the punch is still stored, but no write is attempted.
  rig.slots.SetKind(1, 0);
  rig.Receive(rig.Punch());
  EXPECT_EQ(rig.ring.index, 0);
  EXPECT_EQ(rig.slots.write_calls, 0);
}

}  // namespace
}  // namespace core
