#include "core/punch_dispatch.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "core/port_slots.h"
#include "core/substitute_tokens.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace core {
namespace {

constexpr float kSlowSeconds = 5.0f;

std::string WithoutBlanks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t') result += c;
  }
  return result;
}

}  // namespace

std::string SlowSecondsText(float seconds) {
  // Tenths, rounded half to even.
  double tenths = std::nearbyint(static_cast<double>(seconds) * 10);
  if (tenths < 100) return fmt::format("{:.1f}", tenths / 10);
  return fmt::format("{:.0f}", std::floor((tenths + 3) / 10));
}

void CheckSlow(runtime::Log& log, const host::Clock& clock, float& start, std::string_view text) {
  float elapsed = clock.Timer() - start;
  // The timer starts again from 0 at midnight.
  if (elapsed < 0) elapsed += static_cast<float>(host::kSecondsPerDay);
  start = elapsed;
  if (!(elapsed > kSlowSeconds)) return;
  log.LogMessage(fmt::format("{} was rather slow! ({} seconds)", text, SlowSecondsText(elapsed)),
                 true, runtime::colour::kWarning);
}

PunchDispatch::PunchDispatch(runtime::Settings& settings, runtime::Log& log,
                             const host::Clock& clock, TokenSubstitution& tokens, PortSlots& slots)
    : settings_(settings), log_(log), clock_(clock), tokens_(tokens), slots_(slots) {}

SendResult PunchDispatch::SendPunch(int slot, PunchRecord& record) {
  if (!PassesFilter(slot, record)) return SendResult::kFiltered;

  std::string label;
  float stopwatch = clock_.Timer();
  const PortSlots::WriteResult written = slots_.WritePunch(slot, record, label);
  if (written == PortSlots::WriteResult::kNoWriter) {
    slots_.ReportInvalidProtocol(slot, ".SendPunch");
    return SendResult::kFailed;
  }
  std::string name = slots_.Name(slot);
  CheckSlow(log_, clock_, stopwatch, name + ".SendPunch.WARNING: Punch-processing");
  if (written == PortSlots::WriteResult::kNotTaken) return SendResult::kFailed;

  // A writer that took the punch and failed with it has logged that, set the error colour or
  // released the slot: the punch is not announced as sent then.
  if (slots_.Kind(slot) == 0 || slots_.HasErrorColour(slot)) return SendResult::kSent;
  log_.LogMessage(name + ": Punch sent! (" + label + ", " + tokens_.PunchSummary(record) + ")",
                  true, runtime::colour::kNormal);
  return SendResult::kSent;
}

bool PunchDispatch::PassesFilter(int slot, const PunchRecord& record) {
  std::string name = slots_.Name(slot);
  runtime::ReadOptions options;
  options.strip_comment = true;
  options.slot = slot;  // [FilterPunch@Target2] overrides [FilterPunch] for Target2
  std::string filter = settings_.ReadINI("FilterPunch", name, "", options);
  if (filter.empty()) return true;

  // "INCLUDE,31,32" gives the keyword INCLUDE and the list ",31,32," (commas at both ends),
  // so that whole numbers are matched and never parts of one.
  std::string value = WithoutBlanks(filter) + ",";
  std::size_t comma = value.find(',');
  std::string keyword = value.substr(0, comma);
  std::string list = "," + value.substr(comma + 1);
  std::string needle = fmt::format(",{},", record.CodeNr);
  bool listed = list.find(needle) != std::string::npos;

  std::string upper = runtime::UpperCase(keyword);
  bool passes = true;
  if (upper == "INCLUDE") {
    passes = listed;
  } else if (upper == "EXCLUDE") {
    passes = !listed;
  } else {
    log_.LogMessage(name + ".FilterPunch.ERROR: Invalid Keyword '" + keyword + "'!", true,
                    runtime::colour::kError);
  }
  if (passes) return true;
  log_.LogMessage(fmt::format("{}.FilterPunch.NOTE: CodeNr={}: Ignored!", name, record.CodeNr),
                  true, runtime::colour::kNormal);
  return false;
}

}  // namespace core
