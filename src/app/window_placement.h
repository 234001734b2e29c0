#pragma once

namespace runtime {
class Settings;
}
namespace ui {
class Window;
}

namespace app {

// FormMove at start-up: [Config] FormTop and FormLeft (default -500: no place stored) and,
// when stored, FormWidth and FormHeight put the window where it was left.
void RestoreWindowPlacement(runtime::Settings& settings, ui::Window& window);
// At shutdown: the window's place and size, each value written only when it differs from
// the stored one. A front end without a window on a screen (the console) writes nothing.
void SaveWindowPlacement(runtime::Settings& settings, ui::Window& window);

}  // namespace app
