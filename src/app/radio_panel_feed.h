#pragma once

#include <vector>

#include "ui/window.h"

namespace duvuv {
class RadioRegistry;
}

namespace app {

// The lines of the panel of stations and radios heard: built from the registry (the text
// shown, the background by age, the tool tip) and handed to the window whenever they or
// their colours changed since the last time (at the wall-clock tick).
class RadioPanelFeed {
 public:
  RadioPanelFeed(const duvuv::RadioRegistry& registry, ui::Window& window)
      : registry_(registry), window_(window) {}
  void Push();

  // The panel's lines as they are now, in panel order.
  static std::vector<ui::RadioPanelLine> Lines(const duvuv::RadioRegistry& registry);

 private:
  const duvuv::RadioRegistry& registry_;
  ui::Window& window_;
  std::vector<ui::RadioPanelLine> shown_;
  bool pushed_once_ = false;
};

}  // namespace app
