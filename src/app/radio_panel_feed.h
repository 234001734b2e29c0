#pragma once

#include <string>
#include <vector>

namespace duvuv {
class RadioRegistry;
}
namespace ui {
class Window;
}

namespace app {

// Hands the lines of the stations and radios heard (in the registry's panel order) to the
// window's radio panel whenever they changed since the last time.
class RadioPanelFeed {
 public:
  RadioPanelFeed(const duvuv::RadioRegistry& registry, ui::Window& window)
      : registry_(registry), window_(window) {}
  void Push();

 private:
  const duvuv::RadioRegistry& registry_;
  ui::Window& window_;
  std::vector<std::string> shown_;
  bool pushed_once_ = false;
};

}  // namespace app
