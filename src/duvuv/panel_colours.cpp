#include "duvuv/panel_colours.h"

#include <algorithm>
#include <cmath>
#include <cstddef>


namespace duvuv {
namespace {

constexpr double kMinutesPerDay = 1440;
constexpr int kSrrGreyAfter = 3;
constexpr int kFastAgeingBelow = 15;
constexpr int kFastAgeingFactor = 4;
constexpr int kGreyAge = -2;
constexpr int kOldestShade = 15;

}  // namespace

std::array<std::uint32_t, 17> PanelColourTable() {
  std::array<std::uint32_t, 17> table{};
  table[0] = kButtonFaceColour;
  for (std::uint32_t index = 1; index <= 9; ++index) table[index] = 0xCCFFCC + 6 * (index - 1);
  for (std::uint32_t index = 10; index <= 16; ++index)
    table[index] = 0xCCCCFF + (16 - index) * 0x700;
  return table;
}

int PanelAge(const PanelAgeFacts& facts, double now) {
  // The difference of two dates near today is exact to far below a minute; a hair more
  // keeps a whole minute from reading as one less.
  const double minutes = std::floor((now - facts.last_seen) * kMinutesPerDay + 1e-7);
  int age = minutes < 0 ? 0 : static_cast<int>(std::min(minutes, 1e6));
  if (facts.name.starts_with("SRR-") && age > kSrrGreyAfter) return kGreyAge;
  if (age < kFastAgeingBelow && facts.text_key &&
      (facts.name.starts_with("Duvuv ") || facts.line.starts_with("Serial") ||
       facts.info.starts_with("ROC-device ")))
    age *= kFastAgeingFactor;
  return age;
}

std::uint32_t PanelColour(int age) {
  if (age < -1) return kButtonFaceColour;
  static const std::array<std::uint32_t, 17> kTable = PanelColourTable();
  return kTable[static_cast<std::size_t>(std::min(std::max(age, 0), kOldestShade) + 1)];
}

}  // namespace duvuv
