#include "app/window_placement.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "runtime/log.h"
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

// A stored value that is no number of pixels: said once, and no place is taken from it.
bool Usable(runtime::Settings& settings, runtime::Log& log, const char* key) {
  const std::string text = settings.ReadINI("Config", key, kNotStored, {.strip_comment = true});
  std::size_t i = text.find_first_not_of(" \t");
  if (i != std::string::npos && (text[i] == '-' || text[i] == '+')) ++i;
  const bool number = i < text.size() && text[i] >= '0' && text[i] <= '9';
  if (number && Plausible(runtime::LeadingInteger(text))) return true;
  log.LogMessage(fmt::format("FormMove: The setting {}=\"{}\" is no window position in pixels, "
                             "the stored place is not used",
                             key, text),
                 true, runtime::colour::kWarning);
  return false;
}

}  // namespace

void RestoreWindowPlacement(runtime::Settings& settings, runtime::Log& log, ui::Window& window) {
  const long long top = Stored(settings, "FormTop");
  const long long left = Stored(settings, "FormLeft");
  if (top == kNotStoredValue || left == kNotStoredValue) return;
  for (const char* key : {"FormTop", "FormLeft", "FormWidth", "FormHeight"})
    if (!Usable(settings, log, key)) return;
  const std::optional<ui::WindowPlacement> now = window.Placement();
  ui::WindowPlacement place = now.value_or(ui::WindowPlacement{});
  place.top = static_cast<int>(top);
  place.left = static_cast<int>(left);
  const long long width = Stored(settings, "FormWidth");
  const long long height = Stored(settings, "FormHeight");
  if (width > 0 && height > 0) {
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
