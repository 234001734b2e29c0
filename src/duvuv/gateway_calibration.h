#pragma once

#include <optional>
#include <string>
#include <string_view>

// The temperature calibration of the TinyMesh gateway as pure text and number work: the
// question put to the operator and the rule that turns the answer into a calibration byte.
// One step of the byte is 0.25 °C; 128 (0x80) is neutral.
namespace duvuv {

inline constexpr int kNeutralCalibration = 128;

// The offset of calibration `c` from neutral as the dialog shows it: " (+   1.00 °C)",
// " (--   0.50 °C)", " (+/-0.00 °C)"; from 40 steps away " (+ 10.00 °C)", " (-- 10.00 °C)".
std::string CalibrationOffsetText(int c);

// The question: the current calibration `c`, the temperature the gateway reports
// (", Temperature=23 °C", or empty), and how to answer.
std::string CalibrationDialogText(int c, std::string_view temperature);

// The operator's answer turned into a calibration value.
struct CalibrationAnswer {
  // Nothing usable: no number, or "0x" without hexadecimal digits.
  bool number = false;
  long long value = 0;  // the new value; may lie outside 0..255
};
// "0x.." is the new value in hexadecimal; anything else is degrees Celsius (fractions allowed,
// the leading number of the text), giving c + 4 × degrees rounded to a whole number.
CalibrationAnswer ReadCalibrationAnswer(std::string_view input, int c);

// The answer changes the gateway: a number, not `c`, and within 0 to 255.
bool CalibrationChanges(const CalibrationAnswer& answer, int c);

// "Input: 1.5, new calibration value: 134=0x86".
std::string CalibrationInputLine(std::string_view input, const CalibrationAnswer& answer);

}  // namespace duvuv
