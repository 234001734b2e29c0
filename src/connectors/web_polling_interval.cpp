#include "connectors/web_polling_interval.h"

#include <fmt/format.h>

#include <algorithm>

#include "connectors/web_source_services.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace connectors {
namespace {

constexpr char kIntervalDefault[] =
    "20 # time between each poll of webservice, in seconds (min=1, default=20, max=65)";

}  // namespace

int WebPollingInterval(WebSourceServices& services, const std::string& display_name) {
  ports::SlotTable& slots = services.slots;
  const std::string kind_name = slots.KindName(slots.Kind(0));
  long long seconds = runtime::LeadingInteger(services.settings.ReadINI(
      kind_name, "Interval", kIntervalDefault,
      {.write_if_missing = true, .strip_comment = true, .slot = 0}));
  seconds = std::clamp<long long>(seconds, 1, 65);
  const int milliseconds = static_cast<int>(seconds * 1000);
  const bool changed = slots.HeartbeatIntervalMs() != milliseconds;
  if (changed) slots.SetHeartbeatInterval(milliseconds);
  // Also after a reconnect with the interval unchanged: the chooser names the source.
  ports::PortSlot& source = slots.slot(0);
  const std::string shown = fmt::format("{} @ {}sec", display_name, seconds);
  if (!display_name.empty() && source.view.chooser_text != shown) {
    source.view.chooser_text = shown;
    source.view.chooser_tooltip = shown;
    slots.Refresh(0);
  }
  // The polling tick stops the heartbeat timer before it polls; the button stays down while
  // the source is polled at intervals, so a change then is a change of a running period.
  if (changed && (slots.HeartbeatRunning() || slots.heartbeat.down)) {
    services.log.LogMessage(
        fmt::format("Source.{}: Reconfigured Interval={} seconds", kind_name, seconds), true,
        runtime::colour::kInfo);
  }
  return static_cast<int>(seconds);
}

}  // namespace connectors
