#pragma once

#include <string>
#include <string_view>

#include "duvuv/radio_registry.h"

namespace duvuv {

// Text from outside bytes made safe to show: control bytes (and DEL) become "?"; TAB stays,
// and line feeds where `keep_line_feeds`.
std::string PrintableText(std::string_view text, bool keep_line_feeds = false);

// The line the panel shows for an entry: its line text with, for an entry last seen more
// than 20 hours before `now` (never the header), the date before the time ("| yyyy-mm-dd
// hh:nn:ss"), and " ! " before the time column when its battery warns.
std::string ShownLine(const SeenEntry& entry, bool header, bool battery_warning, double now);

// Whether the entry's kept battery text warns (it ends with "!").
bool BatteryWarns(const RadioRegistry& registry, const RegistryKey& key);

}  // namespace duvuv
