#include "platform/toolkit/picture_box.h"

namespace sorbek::toolkit {

PictureBox::PictureBox(std::string name, int index)
    : Control(ControlKind::kPictureBox, std::move(name), index) {
  SetBackColour(kWhite);
}

TextRenderer& PictureBox::Renderer() const {
  return renderer_ ? *renderer_ : BuiltinTextRenderer();
}

void PictureBox::Changed() { Announce(Property::kPicture); }

void PictureBox::OnResized() {
  picture_.Resize(Width(), Height(), BackColour());
  Resize.Raise();
}

void PictureBox::Cls() {
  picture_.Fill(BackColour());
  current_x_ = 0;
  current_y_ = 0;
  Changed();
}

void PictureBox::PSet(int x, int y, Colour c) {
  picture_.SetPixel(x, y, c);
  Changed();
}

void PictureBox::Line(int x1, int y1, int x2, int y2, Colour c) {
  picture_.DrawLine(x1, y1, x2, y2, c);
  current_x_ = x2;
  current_y_ = y2;
  Changed();
}

void PictureBox::FillRect(int x, int y, int width, int height, Colour c) {
  picture_.FillRect(x, y, width, height, c);
  Changed();
}

void PictureBox::Rectangle(int left, int top, int right, int bottom, Colour pen,
                           std::optional<Colour> brush) {
  picture_.DrawRectangle(left, top, right, bottom, pen, brush);
  Changed();
}

void PictureBox::Circle(int cx, int cy, int r, Colour pen) {
  std::optional<Colour> brush;
  if (fill_style_ == FillStyle::kSolid) brush = fill_colour_;
  picture_.DrawCircle(cx, cy, r, pen, brush);
  Changed();
}

void PictureBox::Pie(int cx, int cy, int r, double start, double end, Colour pen) {
  std::optional<Colour> brush;
  if (fill_style_ == FillStyle::kSolid) brush = fill_colour_;
  picture_.DrawPie(cx, cy, r, start, end, pen, brush);
  Changed();
}

void PictureBox::BlockCopy(int dx, int dy, int width, int height, const RasterPicture& src, int sx,
                           int sy) {
  picture_.BlockCopy(dx, dy, width, height, src, sx, sy);
  Changed();
}

void PictureBox::Print(const std::string& text) {
  TextRenderer& r = Renderer();
  const int w = r.TextWidth(text, GetFont());
  if (!font_transparent_) {
    picture_.FillRect(current_x_, current_y_, w, r.TextHeight(GetFont()), BackColour());
  }
  r.DrawText(picture_, current_x_, current_y_, text, GetFont(), ForeColour());
  current_x_ += w;
  Changed();
}

int PictureBox::TextWidth(const std::string& text) const {
  return Renderer().TextWidth(text, GetFont());
}

int PictureBox::TextHeight() const { return Renderer().TextHeight(GetFont()); }

void PictureBox::Refresh() { Changed(); }

}  // namespace sorbek::toolkit
