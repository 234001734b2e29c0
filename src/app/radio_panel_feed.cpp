#include "app/radio_panel_feed.h"

#include "duvuv/panel_colours.h"
#include "duvuv/panel_text.h"
#include "duvuv/panel_tooltip.h"
#include "duvuv/radio_registry.h"
#include "host/clock.h"

namespace app {

std::vector<ui::RadioPanelLine> RadioPanelFeed::Lines(const duvuv::RadioRegistry& registry) {
  const double now = registry.clock().Now();
  std::vector<ui::RadioPanelLine> lines;
  lines.reserve(registry.seen().size());
  for (const auto& [key, entry] : registry.seen()) {
    ui::RadioPanelLine line;
    const auto* number = std::get_if<std::int64_t>(&key);
    line.number_key = number != nullptr;
    line.key = duvuv::KeyText(key);
    // The header is refreshed at every update: always the freshest colour.
    const bool header = number != nullptr && *number == 0;
    line.text = duvuv::ShownLine(entry, header, duvuv::BatteryWarns(registry, key), now);
    const auto info = registry.Info(key);
    line.colour = duvuv::PanelColour(
        header ? 0
               : duvuv::PanelAge({entry.name, entry.line, !line.number_key,
                                  info ? std::string_view(*info) : std::string_view(),
                                  entry.last_seen},
                                 now));
    if (!header) line.tooltip = duvuv::PanelTooltip(registry, key);
    lines.push_back(std::move(line));
  }
  return lines;
}

void RadioPanelFeed::Push() {
  std::vector<ui::RadioPanelLine> lines = Lines(registry_);
  if (pushed_once_ && lines == shown_) return;
  shown_ = std::move(lines);
  pushed_once_ = true;
  window_.RadioPanelChanged(shown_);
}

}  // namespace app
