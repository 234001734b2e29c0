/*
 * Checks the gateway calibration helpers and the key commands. It covers the offset text, the
 * dialog text, how an answer is read as degrees or hex and whether it changes the value, the
 * logged input line, and which Ctrl+Shift+Alt key picks which gateway command. In these cases the
 * value is a byte with 128 as neutral and four steps per degree, so the offset is (c - 128) / 4
 * °C.
 */
#include "duvuv/gateway_calibration.h"

#include <gtest/gtest.h>

#include "duvuv/key_commands.h"
#include "ports/port_kind.h"

namespace {

using duvuv::CalibrationChanges;
using duvuv::ReadCalibrationAnswer;

TEST(GatewayCalibration, OffsetSectionsAroundNeutralAndFromFortyStepsAway) {
  // 132 is 4 steps up, +1.00; 126 is 2 down, -0.50; 0 is 128 down, -32.00. From 40 steps away, ten
  // degrees, the gap after the sign shrinks from three spaces to one.
  const struct {
    int c;
    const char* text;
  } cases[] = {
      {128, " (+/-0.00 °C)"},   {132, " (+   1.00 °C)"}, {126, " (--   0.50 °C)"},
      {167, " (+   9.75 °C)"},  {89, " (--   9.75 °C)"}, {168, " (+ 10.00 °C)"},
      {88, " (-- 10.00 °C)"},   {255, " (+ 31.75 °C)"},  {0, " (-- 32.00 °C)"},
  };
  for (const auto& c : cases) EXPECT_EQ(duvuv::CalibrationOffsetText(c.c), c.text) << c.c;
}

TEST(GatewayCalibration, DialogTextWithRightAlignedValueHexAndReportedTemperature) {
  EXPECT_EQ(duvuv::CalibrationDialogText(132, ", Temperature=23 °C"),
            "Source.TinyMesh Temperature calibration...\n\n"
            "Default calibration: 128=0x80 (+/-0.00 °C)\n"
            "Current calibration: 132=0x84 (+   1.00 °C), Temperature=23 °C\n\n"
            "By how many degrees Celsius do\n"
            "you wish to move the calibration?\n"
            "(Alternatively, enter an absolute value\n"
            "in hexadecimal notation with prefix '0x'!)");
  // A value of fewer digits is right-aligned in three places; no temperature known: nothing.
  const std::string low = duvuv::CalibrationDialogText(9, "");
  // 9 is 119 steps below 128, which is -29.75 °C, and its hex keeps two digits.
  EXPECT_NE(low.find("Current calibration:   9=0x09 (-- 29.75 °C)\n\n"), std::string::npos) << low;
}

TEST(GatewayCalibration, AnswerRuleDegreesHexAndWhatIsNeverWritten) {
  // A degree answer adds its degrees times four, rounded, to the current value: 1.5 gives 6 and
  // 128 + 6 = 134, while 0.3 gives 1.2, rounded to 1, so 129. In these rows a change happens only
  // for a value within 0..255 that differs from the current one: 256 and -32 fall outside, and
  // 0x80 equals 128.
  const struct {
    const char* input;
    int c;
    bool number;
    long long value;
    bool changes;
    const char* line;
  } cases[] = {
      // Degrees: four steps each, fractions rounded.
      {"1.5", 128, true, 134, true, "Input: 1.5, new calibration value: 134=0x86"},
      {"-2", 128, true, 120, true, "Input: -2, new calibration value: 120=0x78"},
      {" 0.3 °C", 128, true, 129, true, nullptr},
      {"1.5 °C", 250, true, 256, false, "Input: 1.5 °C, new calibration value: 256=0x100"},
      {"-40", 128, true, -32, false, "Input: -40, new calibration value: -32=-0x20"},
      {"99999999999999999999", 128, true, 1 << 20, false, nullptr},
      // Hexadecimal: the new value itself.
      {"0x7C", 128, true, 124, true, "Input: 0x7C, new calibration value: 124=0x7C"},
      {"0XfF", 128, true, 255, true, nullptr},
      {"0x1FF", 128, true, 511, false, nullptr},
      {"0x80", 128, true, 128, false, nullptr},
      {"0x123456789ABCDEF0123", 128, true, -1, false, nullptr},  // never wraps into a byte
      // The default answer and garbage change nothing; "0x" without digits never writes 0.
      {"0 °C", 128, true, 128, false, nullptr},
      {"", 140, false, 140, false, "Input: , new calibration value: 140=0x8C"},
      {"abc", 128, false, 128, false, nullptr},
      {"°C 5", 128, false, 128, false, nullptr},
      {"0xZZ", 128, false, 128, false, "Input: 0xZZ, new calibration value: 128=0x80"},
      {"+", 128, false, 128, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const duvuv::CalibrationAnswer answer = ReadCalibrationAnswer(c.input, c.c);
    EXPECT_EQ(answer.number, c.number);
    // -1 marks a row whose value is not pinned, such as the overlong hex, where only the lack of a
    // change is checked.
    if (c.value != -1) {
      EXPECT_EQ(answer.value, c.value);
    }
    EXPECT_EQ(CalibrationChanges(answer, c.c), c.changes);
    // Rows without a line skip this check; a negative value prints its minus before the hex, as
    // -32=-0x20.
    if (c.line) {
      EXPECT_EQ(duvuv::CalibrationInputLine(c.input, answer), c.line);
    }
  }
}

// Ctrl+Shift+Alt+F and G: only with Debug on; F on a TinyMesh source only, G by the source kind.
TEST(GatewayCalibration, KeyRowsFAndGNeedShiftAltDebugAndTheirSourceKind) {
  using duvuv::KeyCommandKind;
  // Every row passes these bits combined as the shift state CommandForKey reads.
  constexpr int kShift = 1, kCtrl = 2, kAlt = 4;
  constexpr int kAll = kShift | kCtrl | kAlt;
  auto context = [](std::int32_t kind, bool debug) {
    duvuv::KeyContext c;
    c.source_kind = kind;
    c.debug = debug;
    return c;
  };
  // Only the kind in tm lets F open calibration, G switches tm to transparent and ep to packet,
  // and bp, tcp and 0 give nothing.
  const std::int32_t tm = ports::kind::kTinyMesh, ep = ports::kind::kComSiEP,
                     bp = ports::kind::kComSiBP, tcp = ports::kind::kTcpIp;
  const struct {
    const char* name;
    int key;
    int shift_state;
    duvuv::KeyContext context;
    KeyCommandKind expected;
  } rows[] = {
      {"F on TinyMesh", 'F', kAll, context(tm, true), KeyCommandKind::kGatewayCalibration},
      {"F without Shift and Alt", 'F', kCtrl, context(tm, true), KeyCommandKind::kNothing},
      {"F without Alt", 'F', kCtrl | kShift, context(tm, true), KeyCommandKind::kNothing},
      {"F without Shift", 'F', kCtrl | kAlt, context(tm, true), KeyCommandKind::kNothing},
      {"F with Debug off", 'F', kAll, context(tm, false), KeyCommandKind::kNothing},
      {"F on ComSiEP", 'F', kAll, context(ep, true), KeyCommandKind::kNothing},
      {"F without Ctrl", 'F', kShift | kAlt, context(tm, true), KeyCommandKind::kNothing},
      {"G on TinyMesh", 'G', kAll, context(tm, true), KeyCommandKind::kGatewayToTransparent},
      {"G on ComSiEP", 'G', kAll, context(ep, true), KeyCommandKind::kGatewayToPacket},
      {"G on ComSiBP", 'G', kAll, context(bp, true), KeyCommandKind::kNothing},
      {"G on TcpIp", 'G', kAll, context(tcp, true), KeyCommandKind::kNothing},
      {"G without a source", 'G', kAll, context(0, true), KeyCommandKind::kNothing},
      {"G with Debug off", 'G', kAll, context(ep, false), KeyCommandKind::kNothing},
      {"G without Alt", 'G', kCtrl | kShift, context(tm, true), KeyCommandKind::kNothing},
  };
  for (const auto& row : rows)
    EXPECT_EQ(duvuv::CommandForKey(row.key, row.shift_state, row.context).kind, row.expected)
        << row.name;
}

}  // namespace
