#include "app/window_placement.h"

#include <optional>
#include <string>

#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace app {
namespace {

constexpr char kNotStored[] = "-500";
constexpr long long kNotStoredValue = -500;

long long Stored(runtime::Settings& settings, const char* key) {
  return runtime::LeadingInteger(
      settings.ReadINI("Config", key, kNotStored, {.strip_comment = true}));
}

bool Plausible(long long value) { return value > -100000 && value < 100000; }

}  // namespace

void RestoreWindowPlacement(runtime::Settings& settings, ui::Window& window) {
  const long long top = Stored(settings, "FormTop");
  const long long left = Stored(settings, "FormLeft");
  if (top == kNotStoredValue || left == kNotStoredValue || !Plausible(top) || !Plausible(left))
    return;
  const std::optional<ui::WindowPlacement> now = window.Placement();
  ui::WindowPlacement place = now.value_or(ui::WindowPlacement{});
  place.top = static_cast<int>(top);
  place.left = static_cast<int>(left);
  const long long width = Stored(settings, "FormWidth");
  const long long height = Stored(settings, "FormHeight");
  if (width > 0 && height > 0 && Plausible(width) && Plausible(height)) {
    place.width = static_cast<int>(width);
    place.height = static_cast<int>(height);
  }
  // Without a size stored or known there is nothing sensible to ask of the window.
  if (place.width <= 0 || place.height <= 0) return;
  window.SetPlacement(place);
}

void SaveWindowPlacement(runtime::Settings& settings, ui::Window& window) {
  const std::optional<ui::WindowPlacement> place = window.Placement();
  if (!place) return;
  const struct {
    const char* key;
    int value;
  } values[] = {{"FormTop", place->top},
                {"FormLeft", place->left},
                {"FormWidth", place->width},
                {"FormHeight", place->height}};
  for (const auto& [key, value] : values) {
    if (Stored(settings, key) != value) settings.WriteSetting("Config", key, std::to_string(value));
  }
}

}  // namespace app
