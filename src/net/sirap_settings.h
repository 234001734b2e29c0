#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {
class Log;
}

// The settings of a SIRAP slot, decided when it connects: whether finish punches go out with
// code 999, and the zero time of a SIRAPv1 target.
namespace net {

struct FinishTranslation {
  bool translate = false;
  // The setting was neither yes nor no; the port kind and the port decided.
  bool automatic = false;
};

// The `TranslateCN<31to999` value: YES/TRUE/ON/1 and NO/FALSE/OFF/0 (any case, blanks
// around ignored) decide; anything else is automatic: on for SIRAPv2, and for SIRAPv1 off on
// the ports 10000 and 10001 (event software that knows its finish codes), on elsewhere.
FinishTranslation DecideFinishTranslation(std::int32_t kind, std::int32_t port,
                                          std::string_view setting);

// Logs the decision: the debug line "<slot>.<kind name>: TranslateCN<31to999=", then
// "+AUTOMATIC, detected as:" when automatic, then "+YES" or "+NO" (light yellow when the
// setting decided).
void LogFinishTranslation(runtime::Log& log, bool debug, std::string_view slot_name,
                          std::string_view kind_name, const FinishTranslation& decision);

// The zero time of a SIRAPv1 target from the third part of its address (seconds after
// midnight, leading-number rule) as a fraction of a day; outside 0 to 86399 it is 0.
double SirapZeroTime(std::string_view third_part);

}  // namespace net
