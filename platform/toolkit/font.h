#pragma once
#include <string>

#include "platform/toolkit/colour.h"

namespace sorbek::toolkit {

class RasterPicture;

struct Font {
  std::string name = "Sans";
  int size = 8;  // points
  bool bold = false;
  bool operator==(const Font&) const = default;
};

// Measures and draws text into rasters. The program installs the renderer it has (the
// desktop and the command line use one backed by QtGui); the built-in one uses a small
// fixed bitmap font so that pictures get readable text without any font service.
class TextRenderer {
 public:
  virtual ~TextRenderer() = default;
  virtual int TextWidth(const std::string& text, const Font& font) = 0;
  virtual int TextHeight(const Font& font) = 0;
  // Draws `text` with its top-left corner at (x, y); only the glyphs' pixels are painted.
  virtual void DrawText(RasterPicture& picture, int x, int y, const std::string& text,
                        const Font& font, Colour colour) = 0;
};

// The built-in bitmap font renderer.
TextRenderer& BuiltinTextRenderer();

}  // namespace sorbek::toolkit
