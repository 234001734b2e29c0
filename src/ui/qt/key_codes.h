#pragma once

#include <Qt>

namespace ui::qt {

// The virtual-key code of a Qt key (letters 65-90, digits 48-57, F1-F12 112-123, arrows
// 37-40, Page Up 33, Page Down 34, numeric-pad plus 107 and minus 109, main-keyboard plus
// 187 and minus 189, ...); 0 for keys without one (modifier keys alone, say).
int VirtualKeyCode(int qt_key, Qt::KeyboardModifiers modifiers);

// The shift state of the engine's key events: 1 Shift, 2 Ctrl, 4 Alt.
int ShiftState(Qt::KeyboardModifiers modifiers);

}  // namespace ui::qt
