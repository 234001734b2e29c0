#include "app/radio_panel_feed.h"

#include "duvuv/radio_registry.h"
#include "ui/window.h"

namespace app {

void RadioPanelFeed::Push() {
  std::vector<std::string> lines;
  lines.reserve(registry_.seen().size());
  for (const auto& [key, entry] : registry_.seen()) lines.push_back(entry.line);
  if (pushed_once_ && lines == shown_) return;
  shown_ = std::move(lines);
  pushed_once_ = true;
  window_.RadioPanelChanged(shown_);
}

}  // namespace app
