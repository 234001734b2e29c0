#pragma once

#include <string>

namespace ui {

// A key pressed with its modifiers, as the console names it: "ctrl+shift+alt+g", "f5",
// "ctrl+numpad-minus". Modifiers (shift, ctrl, alt) in any order, then one key name;
// case does not matter.
struct KeyCombination {
  int key_code = 0;     // the virtual-key code of WindowEvents::KeyPressed
  int shift_state = 0;  // 1 Shift, 2 Ctrl, 4 Alt
  // Empty when the text was understood; else what was not, for the operator.
  std::string error;
  bool ok() const { return error.empty(); }
};

KeyCombination ParseKeyCombination(const std::string& text);

// The key names the console knows, for ":help".
std::string KeyNamesText();

}  // namespace ui
