#include "core/operator_punches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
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
using runtime::colour::kSuccess;
using runtime::colour::kWarning;
using testing_support::FakePortSlots;
using testing_support::TestWorld;
using ui::DialogResult;

constexpr std::int32_t kComSiBP = 1;
constexpr std::int32_t kFile = 15;

// The pipeline with fake targets: slot 1 a FILE target, slot 2 a base-protocol serial target
// (test codes up to 255). The clock stands at 2024-05-01 10:00:00.
class OperatorPunchesTest : public testing::Test, public testing_support::PipelineWorld {
 protected:
  OperatorPunchesTest() {
    slots.SetKind(1, kFile);
    slots.SetKind(2, kComSiBP);
    slots.max_test_code_nr[2] = 255;
    ops.SeedRandom(7);
  }

  // A punch of this chip at 10:07:03.500 stored in the ring as the intake would.
  void StoreInRing(std::int32_t chip_nr, std::int32_t code_nr = 31) {
    PunchRecord record;
    record.ChipNr = chip_nr;
    record.CodeNr = code_nr;
    record.StationMode = 2;
    record.PunchTime = host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3);
    record.PunchSubSec = 128;
    ring.Store(record);
  }
  std::vector<std::int32_t> ChipsWrittenTo(int slot) const {
    std::vector<std::int32_t> chips;
    for (const auto& w : slots.WrittenTo(slot)) chips.push_back(w.record.ChipNr);
    return chips;
  }
  const std::vector<ui::Dialog>& Dialogs() const { return world.window.dialogs(); }

  OperatorPunches ops{{world.settings, world.log, world.clock, world.window, tokens, modes,
                       translation, dispatch, intake, ring, slots}};
};

// ---- Test punch ----

TEST_F(OperatorPunchesTest, TestPunchWithDefaultsGoesToItsTargetOnly) {
  flags.punch_beep = true;
  ops.TestPunch(1);

  ASSERT_EQ(slots.written.size(), 1u);
  const PunchRecord& sent = slots.written[0].record;
  EXPECT_EQ(slots.written[0].slot, 1);
  EXPECT_EQ(sent.ChipNr, 1234);
  EXPECT_GE(sent.CodeNr, 1);
  EXPECT_LE(sent.CodeNr, 511);
  EXPECT_EQ(host::FormatYmdHms(sent.PunchTime), "2024-05-01 10:00:00");
  ASSERT_FALSE(Messages(kSuccess).empty());
  EXPECT_EQ(Messages(kSuccess)[0], "Target.TestPunch: ChipNr=1234, CodeNr=" +
                                       std::to_string(sent.CodeNr) + ", Time=10:00:00.000");
  EXPECT_EQ(world.window.tones().size(), 1u);
  // Neither stored nor counted.
  EXPECT_EQ(ring.index, PunchRing::kSize - 1);
  EXPECT_EQ(slots.received_punches, 0);
  // The defaults of chip and code are written into the file, that of the time stamp is not.
  std::string ini = world.IniText();
  EXPECT_NE(ini.find("ChipNr=1234 # ChipNr used for test-punch"), std::string::npos);
  EXPECT_NE(ini.find("CodeNr=RANDOM # CodeNr used for test-punch"), std::string::npos);
  EXPECT_EQ(ini.find("TimeStamp"), std::string::npos);
  // The frame: polling stopped and resumed, the buttons enabled again.
  EXPECT_EQ(slots.stop_polling_calls, 1);
  EXPECT_TRUE(slots.polling);
  EXPECT_TRUE(slots.enabled_test_and_resend[1]);
}

TEST_F(OperatorPunchesTest, RandomTestCodesStayWithinTheTargetsRange) {
  for (int slot : {1, 2}) {
    std::set<std::int32_t> codes;
    for (int i = 0; i < 300; ++i) ops.TestPunch(slot);
    for (const auto& w : slots.WrittenTo(slot)) codes.insert(w.record.CodeNr);
    SCOPED_TRACE(slot);
    EXPECT_GE(*codes.begin(), 1);
    EXPECT_LE(*codes.rbegin(), slot == 2 ? 255 : 511);
    EXPECT_GT(codes.size(), 50u);  // really random
  }
}

struct TestPunchCase {
  const char* chip_setting;
  const char* code_setting;
  const char* time_setting;
  int slot;
  std::int32_t chip_nr;
  std::int32_t code_nr;
  const char* time;
  std::int32_t sub_sec;
};

TEST_F(OperatorPunchesTest, TestPunchSettings) {
  const TestPunchCase cases[] = {
      {"1.234.567 # dotted", "31", "10:07:03.5", 1, 1234567, 31, "2024-05-01 10:07:03", 128},
      {"-5", "700", "2024-05-01 9:07:03", 2, 1234, 255, "2024-05-01 09:07:03", 0},
      {"99999999", "700", "NOW", 1, 16777215, 511, "2024-05-01 10:00:00", 0},
      {"4711", "3000", "2023-12-31 23:59:59 # comment", 1, 4711, 511, "2023-12-31 23:59:59", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip_setting);
    world.WriteIni(std::string("[TestPunch]\nChipNr=") + c.chip_setting +
                   "\nCodeNr=" + c.code_setting + "\nTimeStamp=" + c.time_setting + "\n");
    slots.written.clear();
    ops.TestPunch(c.slot);
    ASSERT_EQ(slots.written.size(), 1u);
    const PunchRecord& sent = slots.written[0].record;
    EXPECT_EQ(slots.written[0].slot, c.slot);
    EXPECT_EQ(sent.ChipNr, c.chip_nr);
    EXPECT_EQ(sent.CodeNr, c.code_nr);
    EXPECT_EQ(host::FormatYmdHms(sent.PunchTime), c.time);
    EXPECT_EQ(sent.PunchSubSec, c.sub_sec);
  }
  EXPECT_TRUE(Messages(kWarning).empty());
}

TEST_F(OperatorPunchesTest, TestPunchModeTranslationAndUnreadableTime) {
  world.WriteIni(
      "[TestPunch]\nCodeNr=31\nTimeStamp=half past ten\n"
      "[GetModeFromCodeNr]\n31=START\n"
      "[TranslateCodeNr]\n31=131\n");
  ops.TestPunch(1);
  ASSERT_EQ(slots.written.size(), 1u);
  EXPECT_EQ(slots.written[0].record.StationMode, 3);
  EXPECT_EQ(slots.written[0].record.CodeNr, 131);
  EXPECT_TRUE(world.window.input_prompts().empty());  // the test punch never asks
  ASSERT_EQ(Messages(kWarning).size(), 1u);
  EXPECT_EQ(Messages(kWarning)[0],
            "Target.TestPunch.WARNING: Time \"half past ten\" not understood, the current time "
            "is used instead!");

  // A chip that the translation drops is not sent.
  world.WriteIni("[TestPunch]\nCodeNr=31\n[TranslateChipNr]\n1234=0\n");
  slots.written.clear();
  ops.TestPunch(1);
  EXPECT_TRUE(slots.written.empty());
}

TEST_F(OperatorPunchesTest, ButtonsStayOffWhenTheTargetWasLost) {
  slots.writer(1).release = true;
  ops.TestPunch(1);
  EXPECT_FALSE(slots.enabled_test_and_resend[1]);
  EXPECT_TRUE(slots.polling);

  ops.TestPunch(0);  // not a target: refused
  ops.Resend(10, false, false);
  EXPECT_EQ(slots.written.size(), 1u);
  EXPECT_EQ(Messages(kError).size(), 2u);
}

// ---- Resend ----

TEST_F(OperatorPunchesTest, ResendSendsTheNewestPunchesOldestFirst) {
  for (int chip = 1; chip <= 30; ++chip) StoreInRing(chip);
  slots.polling_interval_ms = 50;
  double start = world.clock.Now();

  ops.Resend(1, true, false);  // Shift: 100, unused entries skipped
  std::vector<std::int32_t> all;
  for (int chip = 1; chip <= 30; ++chip) all.push_back(chip);
  EXPECT_EQ(ChipsWrittenTo(1), all);
  EXPECT_NEAR((world.clock.Now() - start) * host::kSecondsPerDay, 30 * 0.050, 1e-3);
  std::vector<std::string> expected = {
      "Target: Resending last 100 punches... (Press [ESC] to abort)",
      "Target: Done resending, 30 punches sent"};
  std::vector<std::string> lines = Messages(kSuccess);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), expected[0]);
  EXPECT_EQ(lines.back(), expected[1]);

  slots.written.clear();
  ops.Resend(1, false, false);  // 20
  std::vector<std::int32_t> last20(all.begin() + 10, all.end());
  EXPECT_EQ(ChipsWrittenTo(1), last20);
  EXPECT_TRUE(slots.WrittenTo(2).empty());
  EXPECT_TRUE(slots.enabled_test_and_resend[1]);
}

TEST_F(OperatorPunchesTest, ResendAcrossTheEndOfTheRing) {
  for (int chip = 1; chip <= 105; ++chip) StoreInRing(chip);
  ops.Resend(1, true, false);
  std::vector<std::int32_t> chips = ChipsWrittenTo(1);
  ASSERT_EQ(chips.size(), 100u);
  EXPECT_EQ(chips.front(), 6);
  EXPECT_EQ(chips.back(), 105);
}

TEST_F(OperatorPunchesTest, ResendStopsAtEscapeFailureAndFilter) {
  for (int chip = 1; chip <= 20; ++chip) StoreInRing(chip);

  // An Esc pressed before the click does not count; one pressed after five punches stops.
  int calls = 0;
  world.window.key_state = [&](ui::Key key) {
    if (key != ui::Key::kEscape) return false;
    return ++calls == 1 || slots.written.size() == 5;
  };
  ops.Resend(1, false, false);
  EXPECT_EQ(slots.written.size(), 5u);
  EXPECT_EQ(Messages(kSuccess).back(), "Target: Done resending, 5 punches sent");
  world.window.key_state = nullptr;

  // A target that fails takes one punch and the resend ends.
  slots.written.clear();
  slots.writer(1).fail = true;
  ops.Resend(1, false, false);
  EXPECT_EQ(slots.written.size(), 1u);
  EXPECT_EQ(Messages(kSuccess).back(), "Target: Done resending, 0 punches sent");
  slots.writer(1).fail = false;
  slots.error_colour[1] = false;

  // A filter that rejects the oldest punch stops the resend before anything is sent.
  slots.written.clear();
  world.WriteIni("[FilterPunch]\nTarget=EXCLUDE,32\n");
  ring.entries[ring.index - 19].CodeNr = 32;
  ops.Resend(1, false, false);
  EXPECT_TRUE(slots.written.empty());
  EXPECT_EQ(Messages(kSuccess).back(), "Target: Done resending, 0 punches sent");
}

TEST_F(OperatorPunchesTest, ResendSkipsPunchesTheTranslationDrops) {
  for (int chip = 1; chip <= 3; ++chip) StoreInRing(chip, 30 + chip);
  world.WriteIni("[TranslateCodeNr]\n32=0\n");
  ops.Resend(1, false, false);
  EXPECT_EQ(ChipsWrittenTo(1), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(OperatorPunchesTest, ResendWithAltListsInABox) {
  StoreInRing(123456, 31);
  StoreInRing(7, 1000);
  ops.Resend(1, true, true);  // Shift and Alt: the last 20, listed

  EXPECT_TRUE(slots.written.empty());
  // Listing announces itself as sending does.
  EXPECT_EQ(Messages(kSuccess),
            (std::vector<std::string>{"Target: Resending last 20 punches... (Press [ESC] to abort)"}));
  ASSERT_EQ(Dialogs().size(), 1u);
  const ui::Dialog& box = Dialogs()[0];
  EXPECT_EQ(box.title, "Zeb_Duvuv");
  EXPECT_EQ(box.buttons, ui::DialogButtons::kOk);
  EXPECT_EQ(box.icon, ui::DialogIcon::kInformation);
  EXPECT_EQ(box.timeout_seconds, 300);
  EXPECT_EQ(box.text,
            "Last 2 punches:\n"
            " Id  |    ChipNr  |  Code |  Time\n"
            "  0  |    123456  |      31  |  10:07:03.500\n"
            "  1  |              7  |  1000  |  10:07:03.500");
}

// ---- Manual entry ----

TEST_F(OperatorPunchesTest, ManualStatusPunchIsConfirmedAndReceived) {
  world.window.QueueDialogAnswer(DialogResult::kYes);
  ops.ManualEntry("#123456,31,DNF");

  ASSERT_EQ(Dialogs().size(), 1u);
  const ui::Dialog& question = Dialogs()[0];
  EXPECT_EQ(question.title, "Zeb_Duvuv");
  EXPECT_EQ(question.buttons, ui::DialogButtons::kYesNo);
  EXPECT_EQ(question.icon, ui::DialogIcon::kQuestion);
  EXPECT_EQ(question.default_result, DialogResult::kNo);
  EXPECT_EQ(question.timeout_result, DialogResult::kCancel);
  EXPECT_EQ(question.timeout_seconds, 30);
  EXPECT_EQ(question.text,
            "Confirm inserting a punch with this data:\n\n"
            "ChipNr=123456\nCodeNr=31\nTime=00:00:02.000 (Did not finish)\n"
            "StationMode=Control?");
  // The operator was asked for the unknown mode (and kept the guess).
  EXPECT_EQ(world.window.input_prompts().size(), 1u);

  // Received without the clock check: stored, sent, no warning.
  EXPECT_EQ(ring.index, 0);
  EXPECT_EQ(ring.entries[0].ChipNr, 123456);
  EXPECT_DOUBLE_EQ(ring.entries[0].PunchTime, host::kYear2000Date + 2 / host::kSecondsPerDay);
  EXPECT_EQ(ChipsWrittenTo(1), (std::vector<std::int32_t>{123456}));
  EXPECT_TRUE(Messages(kWarning).empty());
  EXPECT_EQ(Messages(kSuccess)[0],
            "Source.Manual.Punch: ChipNr=123456, CodeNr=31, Time=00:00:02.000");
}

TEST_F(OperatorPunchesTest, StatusWordsInAnyCase) {
  struct StatusCase {
    const char* word;
    const char* time;
    const char* label;
  };
  const StatusCase cases[] = {
      {"o", "00:00:00", " (OK)"},
      {"OK", "00:00:00", " (OK)"},
      {"s", "00:00:01", " (Did not start)"},
      {"Dns", "00:00:01", " (Did not start)"},
      {"F", "00:00:02", " (Did not finish)"},
      {"m", "00:00:03", " (Mispunched)"},
      {"MP", "00:00:03", " (Mispunched)"},
      {"d", "00:00:04", " (Disqualified)"},
      {"dq", "00:00:04", " (Disqualified)"},
      {"DSQ", "00:00:04", " (Disqualified)"},
      {"q", "00:00:04", " (Disqualified)"},
      {"x", "00:00:05", " (Over maximum time)"},
      {"ot", "00:00:05", " (Over maximum time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto status = ResultStatusOf(c.word);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(host::FormatYmdHms(status->punch_time), std::string("2000-01-01 ") + c.time);
    EXPECT_EQ(status->label, c.label);
  }
  EXPECT_FALSE(ResultStatusOf("DNFX").has_value());
  EXPECT_FALSE(ResultStatusOf("").has_value());
}

TEST_F(OperatorPunchesTest, SeveralManualPunchesOfferCancel) {
  const std::string two = "#123456,31,10:07:03#654321,31,10:07:05";

  world.window.QueueDialogAnswer(DialogResult::kYes);
  world.window.QueueDialogAnswer(DialogResult::kYes);
  ops.ManualEntry(two);
  ASSERT_EQ(Dialogs().size(), 2u);
  for (const auto& question : Dialogs()) {
    EXPECT_EQ(question.buttons, ui::DialogButtons::kYesNoCancel);
    EXPECT_NE(question.text.find("\n\n(Use Cancel to abort multi-punch insert)"),
              std::string::npos);
  }
  EXPECT_EQ(ChipsWrittenTo(1), (std::vector<std::int32_t>{123456, 654321}));
  EXPECT_EQ(host::FormatHms(ring.entries[1].PunchTime), "10:07:05");

  // No skips one punch; Cancel ends the entry.
  slots.written.clear();
  world.window.QueueDialogAnswer(DialogResult::kNo);
  world.window.QueueDialogAnswer(DialogResult::kYes);
  ops.ManualEntry(two);
  EXPECT_EQ(ChipsWrittenTo(1), (std::vector<std::int32_t>{654321}));

  slots.written.clear();
  const std::string not_inserted =
      "Source.Manual.WARNING: Entry cancelled or not answered in time, 2 of its punches not "
      "inserted";
  auto times_logged = [&] {
    const std::string log = world.LogText();
    std::size_t count = 0;
    for (auto at = log.find(not_inserted); at != std::string::npos; at = log.find(not_inserted, at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(times_logged(), 0u);
  world.window.QueueDialogAnswer(DialogResult::kCancel);
  ops.ManualEntry(two);
  EXPECT_EQ(Dialogs().size(), 5u);
  EXPECT_TRUE(slots.written.empty());
  EXPECT_EQ(times_logged(), 1u) << world.LogText();

  // Unanswered until the time-out: the whole entry ends, nothing is inserted, and the log
  // says so for the operator who comes back to the window.
  ops.ManualEntry(two);
  EXPECT_EQ(Dialogs().size(), 6u);
  EXPECT_TRUE(slots.written.empty());
  EXPECT_EQ(times_logged(), 2u) << world.LogText();
}

TEST_F(OperatorPunchesTest, ManualTemplateWithHintLabelsAndSemicolons) {
  world.window.QueueInput("start");
  world.window.QueueDialogAnswer(DialogResult::kYes);
  world.window.QueueDialogAnswer(DialogResult::kYes);
  ops.ManualEntry(
      "You can enter a manual punch here.\r\n"
      "Special timestamps: O=OK, S=DNS, F=DNF, M=MP, D=DSQ=Q, X=OT"
      "# ChipNr=123456, CodeNr=31, Time=2024-04-30 9:07:03.25   \r\n"
      "#654321; 32;  10:07:05");
  ASSERT_EQ(Dialogs().size(), 2u);
  EXPECT_NE(Dialogs()[0].text.find("Time=09:07:03.250\nStationMode=Start\n"), std::string::npos);
  ASSERT_EQ(ring.index, 1);
  EXPECT_EQ(ring.entries[0].StationMode, 3);  // the operator's answer
  EXPECT_EQ(host::FormatYmdHms(ring.entries[0].PunchTime), "2024-04-30 09:07:03");
  EXPECT_EQ(ring.entries[0].PunchSubSec, 64);
  EXPECT_EQ(ring.entries[1].CodeNr, 32);
  EXPECT_EQ(host::FormatHms(ring.entries[1].PunchTime), "10:07:05");
}

TEST_F(OperatorPunchesTest, ManualChipAndCodeRules) {
  struct NumberCase {
    const char* text;
    const char* chip;
    const char* code;  // nullptr: random, 1 to 511
  };
  world.WriteIni("[TestPunch]\nChipNr=777\nCodeNr=45\n");
  const NumberCase cases[] = {
      {"#0,0,10:07:03", "ChipNr=777\n", "CodeNr=45\n"},
      {"#?,?,10:07:03", "ChipNr=777\n", "CodeNr=45\n"},
      {"#1.234.567,2000,10:07:03", "ChipNr=1234567\n", "CodeNr=511\n"},
      {"#99999999999999999999,1023,10:07:03", "ChipNr=16777215\n", "CodeNr=1023\n"},
      {"#-5,-3,10:07:03", "ChipNr=1234\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    world.window.QueueDialogAnswer(DialogResult::kNo);
    ops.ManualEntry(c.text);
    const std::string& text = Dialogs().back().text;
    EXPECT_NE(text.find(c.chip), std::string::npos) << text;
    if (c.code != nullptr) {
      EXPECT_NE(text.find(c.code), std::string::npos) << text;
    } else {
      std::size_t at = text.find("CodeNr=");
      int code = std::stoi(text.substr(at + 7));
      EXPECT_GE(code, 1);
      EXPECT_LE(code, 511);
    }
  }
  EXPECT_TRUE(slots.written.empty());
}

TEST_F(OperatorPunchesTest, ManualChipIsTranslatedOnce) {
  // Two chips swapped between runners: a typed 1 must arrive as 2, not be swapped back.
  world.WriteIni("[TranslateChipNr]\n1=2\n2=1\n");
  world.window.QueueDialogAnswer(DialogResult::kYes);
  ops.ManualEntry("#1,31,10:07:03");
  EXPECT_EQ(ChipsWrittenTo(1), (std::vector<std::int32_t>{2}));
}

TEST_F(OperatorPunchesTest, InvalidManualPartsAreReportedAndSkipped) {
  world.window.QueueDialogAnswer(DialogResult::kYes);
  ops.ManualEntry("#123456,31#654321,31,25:00:00 ");

  ASSERT_EQ(Messages(kError).size(), 1u);
  EXPECT_EQ(Messages(kError)[0], "Invalid Data! (#123456,31)");
  // The impossible time is offered as now, with a warning.
  ASSERT_EQ(Messages(kWarning).size(), 1u);
  EXPECT_EQ(Messages(kWarning)[0],
            "Source.Manual.WARNING: Time \"25:00:00\" not understood, the current time is used "
            "instead!");
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(ChipsWrittenTo(1), (std::vector<std::int32_t>{654321}));
  EXPECT_EQ(host::FormatHms(ring.entries[0].PunchTime), "10:00:00");

  // Nothing left after the hint and blanks: nothing happens.
  ops.ManualEntry(
      " \r\nYou can enter a manual punch here.\r\n"
      "Special timestamps: O=OK, S=DNS, F=DNF, M=MP, D=DSQ=Q, X=OT\r\n ");
  EXPECT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Messages(kError).size(), 1u);
  EXPECT_TRUE(slots.source_buffer.empty());
}

TEST_F(OperatorPunchesTest, RawBytesGoToTheSourceBuffer) {
  ops.ManualEntry("02 D3\t0d");
  EXPECT_EQ(slots.source_buffer, std::string("\x02\xD3\x0D"));
  ASSERT_EQ(Messages(kSuccess).size(), 1u);
  EXPECT_EQ(Messages(kSuccess)[0], "SourceBuffer data insert! [3] 02 D3 0D");
  EXPECT_NE(world.LogText().find("SourceBuffer data insert!"), std::string::npos);

  // A dump in the count form reads back as its bytes; pairs may also run together.
  slots.source_buffer.clear();
  ops.ManualEntry("[3] 02 F0 03 0203");
  EXPECT_EQ(slots.source_buffer, std::string("\x02\xF0\x03\x02\x03"));
  EXPECT_TRUE(ring.entries[0].ChipNr == 0 && Dialogs().empty());
}

TEST_F(OperatorPunchesTest, TypedBytesTakeOnlyTheRoomLeftInTheSourceBuffer) {
  // The station's bytes of a frame still arriving wait in the buffer.
  const std::string station("\x02\xD3\x0D\x00\x1F", 5);
  slots.source_buffer = station;
  slots.typed_bytes_limit = 16;
  std::string typed;
  for (int i = 0; i < 12; ++i) typed += "FF ";

  ops.ManualEntry(typed);  // 12 bytes: one more than the 11 left
  EXPECT_EQ(slots.source_buffer, station);
  ASSERT_EQ(Messages(kError).size(), 1u);
  EXPECT_EQ(Messages(kError)[0],
            "Source.Manual.ERROR: 12 bytes typed, but SourceBuffer has room for 11 more bytes: "
            "nothing inserted!");

  ops.ManualEntry(typed.substr(3));  // 11 bytes fit
  EXPECT_EQ(slots.source_buffer, station + std::string(11, '\xFF'));
  ops.ManualEntry("02");  // and now there is no room at all
  EXPECT_EQ(slots.source_buffer.size(), 16u);
  EXPECT_NE(Messages(kError).back().find("room for 0 more bytes"), std::string::npos);
}

TEST_F(OperatorPunchesTest, BadHexInsertsNothing) {
  const char* bad[] = {"02 G3 0D", "2 D3", "02 D3 0D [3", "[3]", "hello"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ops.ManualEntry(text);
    EXPECT_TRUE(slots.source_buffer.empty());
  }
  std::vector<std::string> errors = Messages(kError);
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0],
            "Source.Manual.ERROR: Not hexadecimal bytes: \"G3\", nothing inserted! (A manual "
            "punch begins with \"#\")");
  EXPECT_NE(errors[1].find("\"2\""), std::string::npos);
  EXPECT_TRUE(Messages(kSuccess).empty());
}

}  // namespace
}  // namespace core
