#pragma once
#include "platform/toolkit/font.h"

namespace sorbek::gui {

// Text of pictures measured and drawn with QtGui's fonts (without antialiasing, so text
// keeps the exact colour asked for). Needs a QGuiApplication; without one it falls back
// to the built-in bitmap font.
class QtTextRenderer : public toolkit::TextRenderer {
 public:
  int TextWidth(const std::string& text, const toolkit::Font& font) override;
  int TextHeight(const toolkit::Font& font) override;
  void DrawText(toolkit::RasterPicture& picture, int x, int y, const std::string& text,
                const toolkit::Font& font, toolkit::Colour colour) override;
};

}  // namespace sorbek::gui
