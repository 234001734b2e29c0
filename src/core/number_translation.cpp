#include "core/number_translation.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace core {
namespace {

// SIAC cards send this chip number as an indicator without a valid time; it is dropped
// unless the user maps it to something else.
constexpr std::int32_t kSiacIndicatorChipNr = 8000000;
constexpr std::string_view kSiacIndicatorDefault =
    "0 # ignore SIAC indicator (it doesn't deliver valid times anyway)";

constexpr double kMaxCodeNr = 1023;
constexpr double kMaxChipNr = 16777215;  // 24 bits

}  // namespace

NumberTranslation::NumberTranslation(runtime::Settings& settings, runtime::Log& log)
    : settings_(settings), log_(log) {}

bool NumberTranslation::TranslateNumber(PunchRecord& record) {
  record.CodeNr = Translate(record.CodeNr, "CodeNr");
  if (record.CodeNr == 0) {
    log_.LogMessage("TranslateNumber.WARNING: Punch with CodeNr=0: Ignored!", true,
                    runtime::colour::kWarning);
    return false;
  }
  record.ChipNr = Translate(record.ChipNr, "ChipNr");
  if (record.ChipNr == 0) {
    log_.LogMessage("TranslateNumber.WARNING: Punch with ChipNr=0: Ignored!", true,
                    runtime::colour::kWarning);
    return false;
  }
  return true;
}

std::int32_t NumberTranslation::Translate(std::int32_t number, std::string_view kind) {
  const bool is_chip = kind == "ChipNr";
  const bool siac_indicator = is_chip && number == kSiacIndicatorChipNr;
  std::string section = fmt::format("Translate{}", kind);
  std::string key = std::to_string(number);

  runtime::ReadOptions options;
  options.write_if_missing = siac_indicator;
  std::string text =
      settings_.ReadINI(section, key, siac_indicator ? kSiacIndicatorDefault : "-1", options);

  // Rounded half to even; compared as a double so that huge values cannot overflow.
  double translated = std::nearbyint(runtime::LeadingNumber(text));
  double limit = is_chip ? kMaxChipNr : kMaxCodeNr;
  if (!(translated >= 0 && translated <= limit) || translated == number) return number;

  std::int32_t result = static_cast<std::int32_t>(translated);
  std::string line = fmt::format("{}: {} => {}", section, number, result);
  std::size_t hash = text.find('#');
  if (hash != std::string::npos) line += " " + text.substr(hash);
  log_.LogMessage(line, true, runtime::colour::kNormal);
  return result;
}

}  // namespace core
