/*
 * Reads the pause between key groups from the settings and types a text into the focused window as
 * key groups. SendKeys splits the text and translates every group before any key is sent. It then
 * sends the groups in order, with the pause between them, and stops at the first failure,
 * returning its number and message.
 */
#include "connectors/send_keys.h"

#include <fmt/format.h>

#include <vector>

#include "connectors/connector_services.h"
#include "connectors/key_groups.h"
#include "host/clock.h"
#include "host/key_sender.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace connectors {
namespace {

constexpr char kIntervalDefault[] =
    "50 # time between each keypress, in milliseconds (min=0, default=50, max=5000)";
constexpr int kDefaultIntervalMs = 50;
constexpr int kMaxIntervalMs = 5000;

SendKeysResult InvalidKeys(std::string_view group, std::string_view reason) {
  return {host::kKeyErrorInvalidArgument,
          fmt::format("Invalid procedure call or argument: key group \"{}\": {}", group, reason)};
}

}  // namespace

int ReadKeyInterval(ConnectorServices& services, int slot) {
  runtime::ReadOptions options;
  options.write_if_missing = true;
  options.strip_comment = true;
  options.slot = slot;
  long long interval = runtime::LeadingInteger(
      services.settings.ReadINI("SendKeys", "Interval", kIntervalDefault, options));
  // A negative setting falls back to 50 ms; 0 is kept and means no pause; "9000" is capped to
  // 5000.
  if (interval < 0) return kDefaultIntervalMs;
  return interval > kMaxIntervalMs ? kMaxIntervalMs : static_cast<int>(interval);
}

SendKeysResult SendKeys(ConnectorServices& services, std::string_view text, bool wait, int slot) {
  int interval = wait ? ReadKeyInterval(services, slot) : 0;
  KeyGroupSplit split = SplitKeyGroups(text);
  if (!split.ok()) return InvalidKeys(split.bad_group, "a bracketed key needs 3 characters");
  // Nothing is typed of a text with a bad group: half a line in another program is worse
  // than none.
  for (const std::string& group : split.groups) {
    host::KeyGroupTranslation translation = host::TranslateKeyGroup(group);
    if (!translation.ok()) return InvalidKeys(group, translation.error);
  }
  for (std::size_t i = 0; i < split.groups.size(); ++i) {
    // The pause falls only between groups: three groups at 50 ms wait twice, 100 ms in all.
    if (i > 0 && interval > 0) services.clock.Sleep(interval);
    host::KeySendResult sent = services.keys.SendGroup(split.groups[i]);
    // Groups sent before a failing one stay typed.
    if (!sent.ok()) return {sent.number, sent.message};
  }
  return {};
}

}  // namespace connectors
