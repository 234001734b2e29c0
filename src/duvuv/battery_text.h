#pragma once

#include <string>

namespace runtime {
class Log;
}

namespace duvuv {

class RadioRegistry;

// A radio's battery or supply figure as text: ", Battery=3.91 V:Full" for a reading of its
// battery divider (hundredths of a volt, positive), ", Voltage=3.30 V" for its supply voltage
// (negative values). Grades: 391 and up Full, 371 Good, 356 Fair; below that "Low!" unless
// the value is within ±200 (no real reading) or below −320.
std::string GradeBattery(int value);

// BatteryText: grades the value, keeps it in the registry as "$Battery" + key (a supply
// voltage never replaces a battery reading kept before), warns about a low battery, and
// returns the text for the radio's message line without the trailing "!".
std::string BatteryText(int value, const std::string& key, const std::string& name,
                        RadioRegistry& registry, runtime::Log& log);

}  // namespace duvuv
