#pragma once

namespace runtime {
class Settings;
class Log;
}  // namespace runtime
namespace ui {
class Window;
}

namespace app {

// FormMove at start-up: [Config] FormTop and FormLeft (default -500: no place stored) and,
// when stored, FormWidth and FormHeight put the window where it was left. A value that is
// no number of pixels is named in a warning and no place is taken from the settings.
void RestoreWindowPlacement(runtime::Settings& settings, runtime::Log& log, ui::Window& window);
// At shutdown: the window's place and size, each value written only when it differs from
// the stored one. A front end without a window on a screen (the console) writes nothing.
void SaveWindowPlacement(runtime::Settings& settings, ui::Window& window);

}  // namespace app
