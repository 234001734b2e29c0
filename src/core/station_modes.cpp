/*
 * Names station modes for display and works out the mode of a control code whose stations report
 * none. GetStationModeName tries, in order, the radio registry (only for mode 0), the fixed table
 * of known modes, the keyword configured for the code in section "GetModeFromCodeNr", and finally
 * a guess from the code alone that ends in "?". GetModeFromCodeNr reads that same setting and,
 * when its caller allows, asks the operator. It calls GetStationModeName only to learn whether the
 * name is a guess. GetStationModeName always passes `ask` as false, so the two never recurse into
 * each other.
 */
#include "core/station_modes.h"

#include <fmt/format.h>

#include <string>

#include "runtime/app_paths.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace core {
namespace {

constexpr std::string_view kModeSection = "GetModeFromCodeNr";
constexpr std::int32_t kDefaultFinishCode = 10;
constexpr std::string_view kDefaultFinishValue =
    "FINISH # CodeNr 10 is nearly always used as Finish in Sweden with OLA software";

std::string SpecialFunctionName(std::int32_t mode, std::int32_t code_nr) {
  switch (code_nr) {
    case 123:
      return "BatCheck";
    case 124:
      // Only mode 1 reads code 124 as "SIAC.on"; mode 17 reads it as "SIAC.test".
      return mode == station_mode::kSpecial ? "SIAC.on" : "SIAC.test";
    case 125:
      return "SIAC.off";
    case 127:
    case 255:
      return "DuvuvRead";
    default:
      return "Unknown";
  }
}

}  // namespace

std::optional<std::string> KnownModeName(std::int32_t mode, std::int32_t code_nr) {
  switch (mode) {
    case 1:
    case 17:
      return SpecialFunctionName(mode, code_nr);
    case 2:
      return "Control";
    case 3:
      return "Start";
    case 4:
      return "Finish";
    case 5:
      return "ReadOut";
    case 6:
    case 7:
      return "Clear";
    case 10:
      return "Check";
    case 11:
      return "PrintOut";
    case 12:
      return "Start!";
    case 13:
      return "Finish!";
    case 15:
      return "Network";
    case 18:
      return "Control+";
    case 19:
      return "Start+";
    case 20:
      return "Finish+";
    default:
      return std::nullopt;
  }
}

std::int32_t ModeFromKeyword(std::string_view value) {
  // Blanks before the keyword are skipped, as the host's profile reader does on Windows.
  std::size_t start = value.find_first_not_of(" \t");
  // An empty or all-blank value has no keyword.
  if (start == std::string_view::npos) return station_mode::kUnknown;
  // substr takes fewer letters near the end, so a one-letter value such as "F" gives "F" and
  // matches nothing.
  std::string head = runtime::UpperCase(value.substr(start, 2));
  if (head == "CL") return station_mode::kClear;
  if (head == "CH") return station_mode::kCheck;
  if (head == "ST") return station_mode::kStart;
  if (head == "CO") return station_mode::kControl;
  if (head == "FI") return station_mode::kFinish;
  return station_mode::kUnknown;
}

// Codes 0, 2 to 30 and negatives all fall through to the finish guess.
std::string GuessedModeName(std::int32_t code_nr) {
  if (code_nr == 1) return "Start?";
  if (code_nr >= 31 && code_nr <= 1023) return "Control?";
  if (code_nr > 1023) return "SRR-AP?";
  return "Finish?";
}

std::string MsModeText(unsigned char ms) {
  const char* meaning = ms == 'M' ? " (Master)" : ms == 'S' ? " (Slave)" : " (UNKNOWN)";
  return fmt::format("MS=0x{:02X}{}", ms, meaning);
}

StationModes::StationModes(runtime::Settings& settings, ui::Window& window,
                           const StationRegistry& registry)
    : settings_(settings), window_(window), registry_(registry) {}

std::string StationModes::GetStationModeName(std::int32_t& mode, std::int32_t code_nr) {
  if (mode == station_mode::kUnknown) {
    // A registry entry whose stored mode is 0 is passed over, and `mode` stays 0.
    if (std::optional<StationEntry> entry = registry_.FindStation(code_nr);
        entry && entry->mode != station_mode::kUnknown) {
      mode = entry->mode;
      return entry->name;
    }
  }
  if (std::optional<std::string> name = KnownModeName(mode, code_nr)) return *name;
  bool ask = false;
  // With `ask` false the operator is never asked from here.
  std::int32_t configured = GetModeFromCodeNr(code_nr, ask);
  // The dereference holds because every keyword mode (2, 3, 4, 7, 10) has a table name.
  if (configured != station_mode::kUnknown) return *KnownModeName(configured, code_nr);
  return GuessedModeName(code_nr);
}

std::int32_t StationModes::GetModeFromCodeNr(std::int32_t code_nr, bool& ask) {
  std::int32_t mode = ModeFromKeyword(ConfiguredValue(code_nr));
  // A configured mode, or a call that may not ask, returns without a prompt.
  if (mode != station_mode::kUnknown || !ask) return mode;

  std::int32_t unknown = station_mode::kUnknown;
  // A local 0 keeps the caller's mode untouched; with nothing configured, a name without "?" can
  // only have come from the registry.
  std::string name = GetStationModeName(unknown, code_nr);
  if (!name.ends_with('?')) return station_mode::kUnknown;  // the registry knows the station

  // The guess prefills the box, for example "CONTROL?" for code 31; accepting it unchanged ends in
  // "?" and gives 0.
  std::string answer = AskOperator(code_nr, runtime::UpperCase(name));
  if (answer.empty() || answer.ends_with('?')) return station_mode::kUnknown;
  // Any non-empty answer not ending in "?" clears `ask`, even one ModeFromKeyword maps to 0; the
  // answer is not written to the settings.
  ask = false;
  return ModeFromKeyword(answer);
}

std::string StationModes::ConfiguredValue(std::int32_t code_nr) {
  const std::string key = std::to_string(code_nr);
  // Only code 10 has a default, and it is written to the file when missing; only its first two
  // letters count.
  if (code_nr == kDefaultFinishCode) {
    return settings_.ReadINI(kModeSection, key, kDefaultFinishValue,
                             {.write_if_missing = true, .strip_comment = true});
  }
  return settings_.ReadINI(kModeSection, key, "", {.strip_comment = true});
}

std::string StationModes::AskOperator(std::int32_t code_nr, const std::string& guess) {
  std::string prompt = fmt::format(
      "StationMode is currently unknown for CodeNr={}.\n\n"
      "Would you like to specify the StationMode now?\n\n"
      "Valid StationMode keywords (case-insensitive):\n"
      "CLEAR, CHECK, START, CONTROL, FINISH.\n\n"
      "(Press Cancel to leave the StationMode unknown)",
      code_nr);
  return window_.InputBox(runtime::kProductName, prompt, guess);
}

}  // namespace core
