#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/station_registry.h"

namespace runtime {
class Settings;
}
namespace ui {
class Window;
}

namespace core {

// Station mode codes as the stations report them.
namespace station_mode {
inline constexpr std::int32_t kUnknown = 0;
inline constexpr std::int32_t kSpecial = 1;  // special function of an SI-Card, by CodeNr
inline constexpr std::int32_t kControl = 2;
inline constexpr std::int32_t kStart = 3;
inline constexpr std::int32_t kFinish = 4;
inline constexpr std::int32_t kReadOut = 5;
inline constexpr std::int32_t kClear = 7;  // 6 is an older Clear
inline constexpr std::int32_t kCheck = 10;
inline constexpr std::int32_t kNetwork = 15;
inline constexpr std::int32_t kSpecialAlt = 17;
}  // namespace station_mode

// The name of a mode that the table knows ("Control", "Finish+", "SIAC.on" ...), or nothing
// for 0 and every other unknown mode.
std::optional<std::string> KnownModeName(std::int32_t mode, std::int32_t code_nr);

// The mode of a keyword of the "GetModeFromCodeNr" setting: only the first two letters count,
// in any case ("CL" Clear, "CH" Check, "ST" Start, "CO" Control, "FI" Finish); 0 for any other.
std::int32_t ModeFromKeyword(std::string_view value);

// The guessed name of a mode from its code alone; guesses end in "?".
std::string GuessedModeName(std::int32_t code_nr);

// The text for a station's master/slave byte: "MS=0x4D (Master)", "MS=0x53 (Slave)",
// otherwise "MS=0x" with the byte in hexadecimal and " (UNKNOWN)".
std::string MsModeText(unsigned char ms);

// Station mode names and the guesses for an unknown mode: from the radio registry, from the
// per-code setting in section "GetModeFromCodeNr", or, when allowed, from the operator.
class StationModes {
 public:
  StationModes(runtime::Settings& settings, ui::Window& window, const StationRegistry& registry);

  // The name of the mode of a punch from the station `code_nr`. A mode of 0 that the registry
  // knows for this station is written back into `mode`.
  std::string GetStationModeName(std::int32_t& mode, std::int32_t code_nr);

  // The mode configured for a control code, 0 if none. With `ask` true and nothing configured
  // (and the registry not knowing the station), the operator is asked in an input box; a
  // usable answer counts for this call only and sets `ask` to false, Cancel leaves it as it was.
  std::int32_t GetModeFromCodeNr(std::int32_t code_nr, bool& ask);

 private:
  std::string ConfiguredValue(std::int32_t code_nr);
  std::string AskOperator(std::int32_t code_nr, const std::string& guess);

  runtime::Settings& settings_;
  ui::Window& window_;
  const StationRegistry& registry_;
};

}  // namespace core
