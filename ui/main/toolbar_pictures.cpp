/*
 * Draws the toolbar's icons and captions into raster pictures. DrawToolbarIcon starts from a
 * square in the button face colour, lets one helper paint the symbol, greys it for the disabled
 * look and frames it last. The pressed look comes from two things: the helpers shift their drawing
 * by `o`, one pixel right and down, and the frame swaps its light and dark edges.
 */
#include "ui/main/toolbar_pictures.h"

#include <cmath>

#include "platform/toolkit/colour.h"

namespace sorbek::ui {

using toolkit::Colour;
using toolkit::RasterPicture;
using toolkit::Rgb;

namespace {

constexpr Colour kFace = toolkit::kButtonFace;
constexpr Colour kLight = Rgb(255, 255, 255);
constexpr Colour kShadow = Rgb(128, 128, 128);
constexpr Colour kDark = Rgb(64, 64, 64);

// A disabled picture: every drawn pixel becomes a grey of its brightness, lightened.
Colour Greyed(Colour c) {
  // The face colour is left alone, so the background of a disabled icon still matches the button.
  if (c == kFace) return c;
  const int grey =
      (toolkit::RedOf(c) * 30 + toolkit::GreenOf(c) * 59 + toolkit::BlueOf(c) * 11) / 100;
  // Halving the grey and adding 128 keeps the result in 128 to 255: black becomes 128, pure red
  // (grey 76) becomes 166 and white stays 255.
  const int v = 128 + grey / 2;
  return Rgb(v, v, v);
}

void Frame(RasterPicture& p, bool pressed) {
  const int n = kIconSide;
  const Colour top_left = pressed ? kShadow : kLight;
  const Colour bottom_right = pressed ? kLight : kDark;
  p.DrawLine(0, 0, n - 1, 0, top_left);
  p.DrawLine(0, 0, 0, n - 1, top_left);
  p.DrawLine(0, n - 1, n - 1, n - 1, bottom_right);
  p.DrawLine(n - 1, 0, n - 1, n - 1, bottom_right);
}

// The drive map in small: blocks of files gathered at the front, free space behind.
void DrawDefrag(RasterPicture& p, int o) {
  const Colour blue = Rgb(0, 0, 255), red = Rgb(255, 0, 0), white = kLight;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 5; ++col) {
      const int k = row * 5 + col;
      // Cells count row by row from 0 to 19: the first 11 are blue, 13 and 16 red and the other
      // seven white.
      const Colour c = k < 11 ? blue : (k == 13 || k == 16) ? red : white;
      p.DrawRectangle(5 + col * 5 + o, 6 + row * 5 + o, 9 + col * 5 + o, 10 + row * 5 + o, kDark,
                      c);
    }
  }
  p.DrawLine(6 + o, 28 + o, 26 + o, 28 + o, kDark);
  p.DrawLine(22 + o, 26 + o, 26 + o, 28 + o, kDark);
}

void DrawList(RasterPicture& p, int o) {
  p.DrawRectangle(7 + o, 5 + o, 25 + o, 27 + o, kDark, kLight);
  for (int i = 0; i < 5; ++i) {
    const Colour c = i % 2 ? Rgb(255, 0, 0) : Rgb(0, 0, 128);
    p.DrawLine(10 + o, 9 + i * 4 + o, 22 + o, 9 + i * 4 + o, c);
  }
}

void DrawArrow(RasterPicture& p, int o, bool left) {
  const Colour green = Rgb(0, 128, 0);
  for (int x = 0; x < 12; ++x) {
    // `half` is the reach above and below row 16, so the left arrow grows from a single pixel in
    // its first column to 23 pixels in its twelfth.
    const int half = left ? x : 11 - x;
    const int px = 6 + x + o;
    p.DrawLine(px, 16 - half + o, px, 16 + half + o, green);
  }
  const int shaft_left = left ? 18 : 6;
  p.FillRect(shaft_left + o + (left ? 0 : 0), 12 + o, 9, 9, green);
}

void DrawCheck(RasterPicture& p, int o) {
  const Colour green = Rgb(0, 160, 0);
  for (int t = 0; t < 3; ++t) {
    p.DrawLine(7 + o, 16 + t + o, 13 + o, 22 + t + o, green);
    p.DrawLine(13 + o, 22 + t + o, 25 + o, 8 + t + o, green);
  }
}

void DrawStop(RasterPicture& p, int o) {
  const Colour red = Rgb(200, 0, 0);
  p.DrawCircle(16 + o, 16 + o, 11, kDark, red);
  p.FillRect(10 + o, 14 + o, 13, 4, kLight);
}

}  // namespace

RasterPicture DrawToolbarIcon(ToolbarIcon icon, IconLook look) {
  RasterPicture p(kIconSide, kIconSide, kFace);
  const int o = look == IconLook::kPressed ? 1 : 0;
  switch (icon) {
    case ToolbarIcon::kDefrag:
      DrawDefrag(p, o);
      break;
    case ToolbarIcon::kListFragments:
      DrawList(p, o);
      break;
    case ToolbarIcon::kPrevious:
      DrawArrow(p, o, true);
      break;
    case ToolbarIcon::kNext:
      DrawArrow(p, o, false);
      break;
    case ToolbarIcon::kCheck:
      DrawCheck(p, o);
      break;
    case ToolbarIcon::kStop:
      DrawStop(p, o);
      break;
  }
  if (look == IconLook::kDisabled) {
    RasterPicture grey(kIconSide, kIconSide, kFace);
    for (int y = 0; y < kIconSide; ++y)
      for (int x = 0; x < kIconSide; ++x) grey.SetPixel(x, y, Greyed(*p.Pixel(x, y)));
    p = grey;
  }
  // Drawn after the greying, so a disabled icon keeps the same raised edges as an enabled one.
  Frame(p, look == IconLook::kPressed);
  return p;
}

RasterPicture DrawToolbarCaption(const std::string& text, int width, int height,
                                 toolkit::TextRenderer& renderer) {
  RasterPicture p(width, height, kFace);
  toolkit::Font font;
  const int w = renderer.TextWidth(text, font);
  const int h = renderer.TextHeight(font);
  // Text wider than the strip starts left of it: 50 pixels in a strip of 40 begin at -5.
  renderer.DrawText(p, (width - w) / 2, (height - h) / 2, text, font, toolkit::kBlack);
  return p;
}

}  // namespace sorbek::ui
