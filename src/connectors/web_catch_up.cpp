/*
 * Reads a web source's CatchUp setting in minutes and bounds it to 0 through kMostCatchUpMinutes,
 * logging a warning whenever a bound replaces the value.
 */
#include "connectors/web_catch_up.h"

#include <fmt/format.h>

#include <string>

#include "connectors/web_source_services.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace connectors {
namespace {

constexpr char kCatchUpDefault[] = "180 # maximum age of first punch to read, in minutes";

}  // namespace

long long ReadCatchUpMinutes(WebSourceServices& services, std::string_view section,
                             std::string_view context) {
  const std::string setting = services.settings.ReadINI(
      std::string(section), "CatchUp", kCatchUpDefault,
      {.write_if_missing = true, .strip_comment = true, .slot = 0});
  // With the comment stripped, the default gives 180; the cast below drops any fraction, so 90.7
  // gives 90.
  const double minutes = runtime::LeadingNumber(setting);
  if (minutes >= 0 && minutes <= static_cast<double>(kMostCatchUpMinutes))
    return static_cast<long long>(minutes);
  // Negative values become 0 and anything above the bound becomes 263520; for example, 400000
  // gives 263520.
  const long long used = minutes < 0 ? 0 : kMostCatchUpMinutes;
  services.log.LogMessage(fmt::format("{}.WARNING: CatchUp={} minutes is out of range, {} used",
                                      context, runtime::TrimControl(setting), used),
                          true, runtime::colour::kWarning);
  return used;
}

}  // namespace connectors
