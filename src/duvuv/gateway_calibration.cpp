#include "duvuv/gateway_calibration.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/text.h"

namespace duvuv {
namespace {

constexpr double kDegreesPerStep = 0.25;
// From this many steps away from neutral the offset is written without padding.
constexpr int kWideOffset = 40;
// A number of degrees beyond any calibration: kept from overflowing the value.
constexpr double kDegreesLimit = 1.0e6;

int HexDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

// Blanks, an optional sign, then a digit (or a point and a digit).
bool StartsWithNumber(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i < text.size() && text[i] == '.') ++i;
  return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

}  // namespace

std::string CalibrationOffsetText(int c) {
  const int steps = c - kNeutralCalibration;
  const double degrees = std::abs(steps) * kDegreesPerStep;
  const bool narrow = std::abs(steps) < kWideOffset;
  if (steps == 0) return " (+/-0.00 °C)";
  const char* sign = steps > 0 ? (narrow ? "+   " : "+ ") : (narrow ? "--   " : "-- ");
  return fmt::format(" ({}{:.2f} °C)", sign, degrees);
}

std::string CalibrationDialogText(int c, std::string_view temperature) {
  return fmt::format(
      "Source.TinyMesh Temperature calibration...\n\n"
      "Default calibration: 128=0x80 (+/-0.00 °C)\n"
      "Current calibration: {:>3}=0x{:02X}{}{}\n\n"
      "By how many degrees Celsius do\n"
      "you wish to move the calibration?\n"
      "(Alternatively, enter an absolute value\n"
      "in hexadecimal notation with prefix '0x'!)",
      c, c, CalibrationOffsetText(c), temperature);
}

CalibrationAnswer ReadCalibrationAnswer(std::string_view input, int c) {
  const std::string text = runtime::TrimControl(input);
  CalibrationAnswer answer;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Hexadecimal digits up to the first other character; more than fit a byte many times
    // over are still out of range, never wrapped into it.
    std::size_t i = 2;
    long long value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (value < 0x10000) value = value * 16 + HexDigit(text[i]);
    }
    if (i == 2) {
      answer.value = c;  // no digits: nothing changes (never 0)
      return answer;
    }
    answer.number = true;
    answer.value = value;
    return answer;
  }
  if (!StartsWithNumber(text)) {
    // No leading number: read as 0 degrees, which changes nothing.
    answer.value = c;
    return answer;
  }
  const double degrees = runtime::LeadingNumber(text);
  answer.number = true;
  if (!(std::fabs(degrees) < kDegreesLimit)) {
    answer.value = degrees > 0 ? 1 << 20 : -(1 << 20);
    return answer;
  }
  answer.value = c + std::llround(4 * degrees);
  return answer;
}

bool CalibrationChanges(const CalibrationAnswer& answer, int c) {
  return answer.number && answer.value != c && answer.value >= 0 && answer.value <= 255;
}

std::string CalibrationInputLine(std::string_view input, const CalibrationAnswer& answer) {
  if (answer.value < 0)
    return fmt::format("Input: {}, new calibration value: {}=-0x{:02X}", input, answer.value,
                       -answer.value);
  return fmt::format("Input: {}, new calibration value: {}=0x{:02X}", input, answer.value,
                     answer.value);
}

}  // namespace duvuv
