#pragma once

#include <string>
#include <vector>

#include "duvuv/radio_registry.h"

namespace duvuv {

// The facts kept about an entry, in this order and each without a leading ", ": its
// "$MoreInfo", its "$Battery" text, its "$ComBase" text and, when it came through a socket,
// "Received from Socket " + the number and the socket's host. Missing facts are left out.
std::vector<std::string> DetailItems(const RadioRegistry& registry, const RegistryKey& key);

// The station codes whose punches the radio named `name` relayed (the facts "Received from "
// + name), in ascending order.
std::vector<std::int64_t> StationsReceivedBy(const RadioRegistry& registry,
                                             const std::string& name);

// The tool tip of a panel entry: its line, its status text and its facts, one a line; a
// radio adds a line of dashes and "Received by this device:" with the stations it relayed.
// An entry without facts shows only its line. Control bytes are shown as "?".
std::string PanelTooltip(const RadioRegistry& registry, const RegistryKey& key);

}  // namespace duvuv
