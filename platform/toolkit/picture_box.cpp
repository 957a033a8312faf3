/*
 * Paints into the control's own raster and keeps track of which part a window still has to show. A
 * drawing method changes `picture_` first and then passes a bounding box to Changed, which merges
 * it into `changed_` and announces kPicture. TakeChangedArea hands that area over and empties it.
 * Print, Line and Cls also share the print position.
 */
#include "platform/toolkit/picture_box.h"

#include <algorithm>
#include <cstdlib>

namespace sorbek::toolkit {

PictureBox::PictureBox(std::string name, int index)
    : Control(ControlKind::kPictureBox, std::move(name), index) {
  SetBackColour(kWhite);
}

TextRenderer& PictureBox::Renderer() const {
  // A renderer that was set is held as a plain pointer, so it must outlive its use here.
  return renderer_ ? *renderer_ : BuiltinTextRenderer();
}

void PictureBox::Changed(int x, int y, int width, int height) {
  // Clip to the picture, then grow the changed area to hold it.
  const int x2 = std::min(x + width, picture_.Width()),
            y2 = std::min(y + height, picture_.Height());
  // The right and bottom ends were computed from the unclipped origin: x -2 with width 5 ends at
  // 3, leaving columns 0..2.
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x2 > x && y2 > y) {
    if (changed_.Empty()) {
      changed_ = {x, y, x2 - x, y2 - y};
    } else {
      // One box covers both areas, and anything between them: {0, 0, 2, 2} and {10, 10, 1, 1}
      // become {0, 0, 11, 11}.
      const int left = std::min(changed_.x, x), top = std::min(changed_.y, y);
      const int right = std::max(changed_.x + changed_.width, x2);
      const int bottom = std::max(changed_.y + changed_.height, y2);
      changed_ = {left, top, right - left, bottom - top};
    }
  }
  Announce(Property::kPicture);
}

PictureBox::Area PictureBox::TakeChangedArea() {
  Area a = changed_;
  changed_ = {};
  return a;
}

void PictureBox::OnResized() {
  picture_.Resize(Width(), Height(), BackColour());
  // Replaces the pending area instead of merging, since the old one may reach beyond a smaller
  // raster.
  changed_ = {0, 0, picture_.Width(), picture_.Height()};
  Resize.Raise();
}

void PictureBox::Cls() {
  picture_.Fill(BackColour());
  current_x_ = 0;
  current_y_ = 0;
  ChangedAll();
}

void PictureBox::PSet(int x, int y, Colour c) {
  picture_.SetPixel(x, y, c);
  Changed(x, y, 1, 1);
}

void PictureBox::Line(int x1, int y1, int x2, int y2, Colour c) {
  picture_.DrawLine(x1, y1, x2, y2, c);
  current_x_ = x2;
  current_y_ = y2;
  // The + 1 counts both end points: a line from x 3 to x 7 covers 5 columns.
  Changed(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}

void PictureBox::FillRect(int x, int y, int width, int height, Colour c) {
  picture_.FillRect(x, y, width, height, c);
  Changed(x, y, width, height);
}

void PictureBox::Rectangle(int left, int top, int right, int bottom, Colour pen,
                           std::optional<Colour> brush) {
  picture_.DrawRectangle(left, top, right, bottom, pen, brush);
  Changed(std::min(left, right), std::min(top, bottom), std::abs(right - left) + 1,
          std::abs(bottom - top) + 1);
}

void PictureBox::Circle(int cx, int cy, int r, Colour pen) {
  std::optional<Colour> brush;
  if (fill_style_ == FillStyle::kSolid) brush = fill_colour_;
  picture_.DrawCircle(cx, cy, r, pen, brush);
  // Leaves one pixel of margin around the circle: radius 5 covers 11 columns and reports 13.
  Changed(cx - r - 1, cy - r - 1, 2 * r + 3, 2 * r + 3);
}

void PictureBox::Pie(int cx, int cy, int r, double start, double end, Colour pen) {
  std::optional<Colour> brush;
  if (fill_style_ == FillStyle::kSolid) brush = fill_colour_;
  picture_.DrawPie(cx, cy, r, start, end, pen, brush);
  Changed(cx - r - 1, cy - r - 1, 2 * r + 3, 2 * r + 3);
}

void PictureBox::BlockCopy(int dx, int dy, int width, int height, const RasterPicture& src, int sx,
                           int sy) {
  picture_.BlockCopy(dx, dy, width, height, src, sx, sy);
  Changed(dx, dy, width, height);
}

void PictureBox::Print(const std::string& text) {
  TextRenderer& r = Renderer();
  const int w = r.TextWidth(text, GetFont());
  // The background box has to be painted before the text, or it would cover the glyphs.
  if (!font_transparent_) {
    picture_.FillRect(current_x_, current_y_, w, r.TextHeight(GetFont()), BackColour());
  }
  r.DrawText(picture_, current_x_, current_y_, text, GetFont(), ForeColour());
  // Glyphs may reach a little past the measured box.
  Changed(current_x_ - 2, current_y_ - 2, w + 4, r.TextHeight(GetFont()) + 4);
  // Advances by the measured width, without the margin reported above, so consecutive prints join
  // up.
  current_x_ += w;
}

int PictureBox::TextWidth(const std::string& text) const {
  return Renderer().TextWidth(text, GetFont());
}

int PictureBox::TextHeight() const { return Renderer().TextHeight(GetFont()); }

void PictureBox::Refresh() { Announce(Property::kRefresh); }

}  // namespace sorbek::toolkit
