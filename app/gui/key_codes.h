#pragma once
#include <Qt>

namespace sorbek::gui {

// The key code of the original platform for a Qt key (0 when it has none).
int KeyCodeOf(int qt_key);
// The shift state bits (toolkit::kShiftMask ...) of Qt modifiers.
int ShiftStateOf(Qt::KeyboardModifiers modifiers);

}  // namespace sorbek::gui
