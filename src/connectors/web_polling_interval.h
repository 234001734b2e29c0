#pragma once

#include <string>

namespace connectors {

struct WebSourceServices;

// The web polling interval of the source's kind: [<kind name>] Interval, clamped to 1 to 65
// seconds (default 20, written when missing). When the heartbeat timer's interval differs,
// the timer takes it (from its next start), the chooser shows "<display name> @ <s>sec" and,
// if the source was being polled at intervals (the timer running or the heartbeat button down),
// "Source.<kind name>: Reconfigured Interval=<s> seconds" is logged.
// Returns the seconds.
int WebPollingInterval(WebSourceServices& services, const std::string& display_name);

}  // namespace connectors
