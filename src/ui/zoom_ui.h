#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runtime {
class Settings;
class Log;
struct RunFlags;
}  // namespace runtime

namespace ui {

class Window;

// The window's zoom (ZoomUI): a level from 0 to 10, scale factor 1 + 0.2 x level (100 % to
// 300 %). The first call takes the level from [Config] ZoomUI ("2 # =140%"; a negative
// value, the default -1, asks for a level from the screen's scale factor); every call
// scales the window, logs the level and writes it back to the setting.
class ZoomUI {
 public:
  static constexpr int kMaxLevel = 10;
  // The step that returns to level 0 (100 %).
  static constexpr int kReset = -100;

  ZoomUI(runtime::Settings& settings, runtime::Log& log, Window& window,
         const runtime::RunFlags& flags);

  // Adds `step` to the level (kReset: level 0) and applies it; the very first call reads
  // the setting instead. Returns the scale factor now in force.
  double Zoom(int step);
  // The first call at start-up, before the log's first line: the window is scaled now, its
  // log lines wait for LogHeldLines (so that the banner stays the log's first line).
  double Start();
  void LogHeldLines();
  // The scale factor of the level in force, without changing it (1.0 before the first call).
  double Factor() const;
  std::optional<int> level() const { return level_; }
  // The screen's scaling of the window changed: logged.
  void ScreenChanged();

  // The level for a screen scale factor (1.0 at 96 dots per inch gives 0).
  static int AutomaticLevel(double screen_scale);

 private:
  int LevelFromSetting();
  void Report(std::string text, bool show, std::uint32_t colour);

  struct HeldLine {
    std::string text;
    bool show;
    std::uint32_t colour;
  };
  bool holding_ = false;
  std::vector<HeldLine> held_;

  runtime::Settings& settings_;
  runtime::Log& log_;
  Window& window_;
  const runtime::RunFlags& flags_;
  std::optional<int> level_;
};

}  // namespace ui
