#include "ui/zoom_ui.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "ui/window.h"

namespace ui {
namespace {

// The leading-number rule takes 0 from a text without a number; such a text is a mistake.
bool BeginsWithNumber(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i != std::string_view::npos && (text[i] == '-' || text[i] == '+')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

int Percent(int level) { return 100 + 20 * level; }

std::string ScreenText(const ScreenInfo& screen) {
  return fmt::format("{}x{}", screen.width, screen.height);
}

}  // namespace

ZoomUI::ZoomUI(runtime::Settings& settings, runtime::Log& log, Window& window,
               const runtime::RunFlags& flags)
    : settings_(settings), log_(log), window_(window), flags_(flags) {}

int ZoomUI::AutomaticLevel(double screen_scale) {
  if (!std::isfinite(screen_scale) || screen_scale <= 1.0) return 0;
  const double level = std::floor((screen_scale - 1.0) * 0.8 * 5.0 + 1e-9);
  return level > kMaxLevel ? kMaxLevel : static_cast<int>(level);
}

int ZoomUI::LevelFromSetting() {
  const std::string value =
      settings_.ReadINI("Config", "ZoomUI", "-1", {.write_if_missing = true, .strip_comment = true});
  const long long level = runtime::LeadingInteger(value);
  if (!BeginsWithNumber(value))
    Report(fmt::format("ZoomUI: The setting ZoomUI=\"{}\" is no zoom-level, 100% is used", value),
           true, runtime::colour::kWarning);
  if (level < 0) return AutomaticLevel(window_.Screen().scale);
  // Far too large values are clamped below like any other.
  return level > 1000 ? 1000 : static_cast<int>(level);
}

double ZoomUI::Zoom(int step) {
  int level = 0;
  if (!level_)
    level = LevelFromSetting();
  else if (step == kReset)
    level = 0;
  else
    level = *level_ + step;

  if (level < 0) {
    level = 0;
    Report("ZoomUI: Minimum zoom-level reached!", true, runtime::colour::kWarning);
  } else if (level > kMaxLevel) {
    level = kMaxLevel;
    Report("ZoomUI: Maximum zoom-level reached!", true, runtime::colour::kWarning);
  }
  level_ = level;
  const double factor = Factor();
  window_.SetZoom(factor);

  const ScreenInfo screen = window_.Screen();
  Report(fmt::format("ZoomUI: Set zoom-level to {}%", Percent(level)), true,
                  runtime::colour::kNormal);
  const int dpi = screen.dpi > 0 ? screen.dpi : 96;
  Report(fmt::format("ZoomUI: Screen={}, TwipsPerPixel={}, DpiAdjust={:.2f}",
                              ScreenText(screen), 1440 / dpi, screen.scale),
                  flags_.debug, runtime::colour::kInfo);
  settings_.WriteSetting("Config", "ZoomUI", fmt::format("{} # ={}%", level, Percent(level)));
  return factor;
}

double ZoomUI::Start() {
  holding_ = true;
  const double factor = Zoom(0);
  holding_ = false;
  return factor;
}

void ZoomUI::LogHeldLines() {
  for (const HeldLine& line : held_) log_.LogMessage(line.text, line.show, line.colour);
  held_.clear();
}

void ZoomUI::Report(std::string text, bool show, std::uint32_t colour) {
  if (holding_)
    held_.push_back({std::move(text), show, colour});
  else
    log_.LogMessage(text, show, colour);
}

double ZoomUI::Factor() const { return 1.0 + 0.2 * level_.value_or(0); }

void ZoomUI::ScreenChanged() {
  const std::optional<WindowPlacement> place = window_.Placement();
  const std::string position =
      place ? fmt::format("{},{}", place->left, place->top) : std::string("unknown");
  Report(
      "ZoomUI: DPI changed! Screen=" + ScreenText(window_.Screen()) + ", WinPos=" + position,
      flags_.debug, runtime::colour::kInfo);
}

}  // namespace ui
