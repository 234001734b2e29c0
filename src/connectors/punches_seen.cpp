/*
 * Builds the key PunchesSeen remembers: chip, code, time, fraction and mode, joined by semicolons.
 */
#include "connectors/punches_seen.h"

#include <fmt/format.h>

#include "host/date.h"

namespace connectors {

std::string PunchContentKey(const core::PunchRecord& punch) {
  return fmt::format("{};{};{};{};{}", punch.ChipNr, punch.CodeNr,
                     host::FormatYmdHms(punch.PunchTime), punch.PunchSubSec, punch.StationMode);
}

}  // namespace connectors
