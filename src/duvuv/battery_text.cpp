/*
 * Turns a radio's battery or supply figure into graded text (GradeBattery), and BatteryText then
 * keeps that text in the registry, logs a warning for a low grade and strips the trailing "!".
 */
#include "duvuv/battery_text.h"

#include <cstdlib>

#include <fmt/format.h>

#include "duvuv/radio_registry.h"
#include "runtime/log.h"
#include "runtime/message_list.h"

namespace duvuv {
namespace {

constexpr int kFull = 391;
constexpr int kGood = 371;
constexpr int kFair = 356;
constexpr int kNoReading = 200;
constexpr int kLowestSupply = -320;
// The figure in a graded text: ", Battery=" is 10 characters, the figure "3.55 V" the next six.
constexpr std::size_t kFigureAt = 10;
constexpr std::size_t kFigureLength = 6;

}  // namespace

std::string GradeBattery(int value) {
  // The sign picks the label and the absolute value is split into volts and hundredths: −330 gives
  // ", Voltage=3.30 V", ungraded since it lies below −320.
  std::string text = fmt::format("{}={}.{:02} V", value > 0 ? ", Battery" : ", Voltage",
                                 std::abs(value) / 100, std::abs(value) % 100);
  if (value >= kFull) return text + ":Full";
  if (value >= kGood) return text + ":Good";
  if (value >= kFair) return text + ":Fair";
  if (value >= kLowestSupply && (value > kNoReading || value < -kNoReading)) return text + ":Low!";
  return text;
}

std::string BatteryText(int value, const std::string& key, const std::string& name,
                        RadioRegistry& registry, runtime::Log& log) {
  std::string text = GradeBattery(value);
  const std::string fact = "$Battery" + key;
  const auto kept = registry.Info(RegistryKey{fact});
  // Index 2 is 'B' in ", Battery=…" and 'V' in ", Voltage=…", so this is true only when a battery
  // reading is kept.
  const bool kept_reading = kept && kept->size() > 2 && (*kept)[2] != 'V';
  if (value > 0 || !kept_reading) registry.SetInfo(fact, text);
  if (text.ends_with('!')) {
    // For 350 the text is ", Battery=3.50 V:Low!", and this cut yields "3.50 V".
    log.LogMessage("Source.WARNING: " + name + " is reporting 'BatteryLow'! (" +
                       text.substr(kFigureAt, kFigureLength) + ")",
                   true, runtime::colour::kWarning);
    text.pop_back();
  }
  return text;
}

}  // namespace duvuv
