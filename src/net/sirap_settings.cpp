/*
 * Turns a SIRAP slot's setting texts into decisions: whether finish codes are translated, from the
 * setting, port kind and port, plus the log lines that report that decision, and a target's zero
 * time from its address. The functions share no state and may be called in any order.
 */
#include "net/sirap_settings.h"

#include <fmt/format.h>

#include "host/date.h"
#include "ports/port_kind.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "runtime/text.h"

namespace net {

FinishTranslation DecideFinishTranslation(std::int32_t kind, std::int32_t port,
                                          std::string_view setting) {
  // The setting is trimmed and upper-cased before comparing, so any case of the listed words
  // matches.
  const std::string value = runtime::UpperCase(runtime::TrimControl(setting));
  if (value == "YES" || value == "TRUE" || value == "ON" || value == "1") return {true, false};
  if (value == "NO" || value == "FALSE" || value == "OFF" || value == "0") return {false, false};
  // Reached only when neither word list matched: a SIRAPv1 slot on 10000 or 10001 gets no
  // translation, any other port or kind gets it, and automatic is true either way.
  if (kind == ports::kind::kSIRAPv1) return {port != 10000 && port != 10001, true};
  return {true, true};
}

void LogFinishTranslation(runtime::Log& log, bool debug, std::string_view slot_name,
                          std::string_view kind_name, const FinishTranslation& decision) {
  log.LogMessage(fmt::format("{}.{}: TranslateCN<31to999=", slot_name, kind_name), debug,
                 runtime::colour::kNormal);
  if (decision.automatic) {
    log.LogMessage("+AUTOMATIC, detected as:", debug, runtime::colour::kNormal);
  }
  log.LogMessage(decision.translate ? "+YES" : "+NO", debug,
                 decision.automatic ? runtime::colour::kNormal : runtime::colour::kWarning);
}

double SirapZeroTime(std::string_view third_part) {
  const double seconds = runtime::LeadingNumber(third_part);
  // A negative value or a full day or more gives 0; for example, 43200 seconds gives 0.5 of a day.
  if (seconds < 0 || seconds >= host::kSecondsPerDay) return 0;
  return seconds / host::kSecondsPerDay;
}

}  // namespace net
