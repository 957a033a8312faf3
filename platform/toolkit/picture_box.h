#pragma once
#include <optional>
#include <string>

#include "platform/toolkit/control.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/raster_picture.h"

namespace sorbek::toolkit {

enum class FillStyle { kSolid, kTransparent };

// A picture box: a control holding an RGB raster of its own size that the drawing
// operations paint into (the picture persists, so a repaint of the window just shows it).
// Coordinates are pixels; ScaleWidth/ScaleHeight are the raster's size. Every drawing
// operation announces kPicture. Drawing never fails: what falls outside is clipped.
class PictureBox : public Control {
 public:
  PictureBox(std::string name, int index);

  const RasterPicture& Picture() const { return picture_; }
  int ScaleWidth() const { return picture_.Width(); }
  int ScaleHeight() const { return picture_.Height(); }

  // Print position, pixels; may be negative (a text partly above the top edge).
  int CurrentX() const { return current_x_; }
  int CurrentY() const { return current_y_; }
  void SetCurrentX(int x) { current_x_ = x; }
  void SetCurrentY(int y) { current_y_ = y; }

  // Fill colour and style of Circle, Pie and Box drawing.
  Colour FillColour() const { return fill_colour_; }
  void SetFillColour(Colour c) { fill_colour_ = c; }
  FillStyle GetFillStyle() const { return fill_style_; }
  void SetFillStyle(FillStyle s) { fill_style_ = s; }
  // When clear, text is printed over a box of the back colour.
  bool FontTransparent() const { return font_transparent_; }
  void SetFontTransparent(bool v) { font_transparent_ = v; }
  // The renderer used by Print and TextWidth; the built-in one when none is set.
  void SetTextRenderer(TextRenderer* renderer) { renderer_ = renderer; }

  // Fills the picture with the back colour; the print position goes to 0, 0.
  void Cls();
  void PSet(int x, int y, Colour c);
  std::optional<Colour> Point(int x, int y) const { return picture_.Pixel(x, y); }
  void Line(int x1, int y1, int x2, int y2, Colour c);
  void FillRect(int x, int y, int width, int height, Colour c);
  // A device rectangle: outline in `pen`, inside `brush` (right and bottom excluded).
  void Rectangle(int left, int top, int right, int bottom, Colour pen, std::optional<Colour> brush);
  // Circle and pie slice outlined in `pen`, filled with the fill colour when the fill
  // style is solid. Angles in radians, counter-clockwise from 3 o'clock.
  void Circle(int cx, int cy, int r, Colour pen);
  void Pie(int cx, int cy, int r, double start, double end, Colour pen);
  // Block copy from an off-screen picture (plain source copy).
  void BlockCopy(int dx, int dy, int width, int height, const RasterPicture& src, int sx, int sy);
  // Prints at the print position in the fore colour and leaves the print position just
  // after the text on the same line.
  void Print(const std::string& text);
  int TextWidth(const std::string& text) const;
  int TextHeight() const;

  // Asks the window to show the picture now (the binding repaints at once).
  void Refresh();

  // The part of the picture drawn since the binding last took it, so that a window shows
  // only what changed. Empty (width 0) when nothing changed.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
  };
  Area TakeChangedArea();

  // The window needs the picture shown again (exposed, resized); the logic may redraw.
  Event<> Paint;
  Event<> Resize;

 protected:
  void OnResized() override;

 private:
  TextRenderer& Renderer() const;
  // Announces a change of the given part of the picture.
  void Changed(int x, int y, int width, int height);
  void ChangedAll() { Changed(0, 0, picture_.Width(), picture_.Height()); }

  RasterPicture picture_;
  int current_x_ = 0;
  int current_y_ = 0;
  Colour fill_colour_ = kBlack;
  FillStyle fill_style_ = FillStyle::kTransparent;
  bool font_transparent_ = true;
  TextRenderer* renderer_ = nullptr;
  Area changed_;
};

}  // namespace sorbek::toolkit
