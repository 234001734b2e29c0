#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/window.h"

namespace ui {

// The radio panel on the console: a line's background by name ("green 0xCCFFCC", "grey").
std::string PanelColourName(std::uint32_t colour);

// What an operator needs to follow of a panel update: one "~ Panel: " line per entry that is
// new or whose text other than its last-seen time changed (not one for every second a radio
// is heard), "~ Panel: removed " for an entry gone. The header line is left out.
std::string PanelChangeText(const std::vector<RadioPanelLine>& before,
                            const std::vector<RadioPanelLine>& after);

// The whole panel (":panel"): each line with its colour named and its tool tip indented
// below it.
std::string PanelText(const std::vector<RadioPanelLine>& lines);

}  // namespace ui
