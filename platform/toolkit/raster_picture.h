#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/toolkit/colour.h"

namespace sorbek::toolkit {

// An RGB pixel raster (0xRRGGBB per pixel, rows top to bottom). Picture boxes paint into
// one, and an off-screen picture (such as a strip of palette tiles) is one. Coordinates
// are pixels from the top-left corner; everything drawn outside the raster is clipped.
class RasterPicture {
 public:
  RasterPicture() = default;
  RasterPicture(int width, int height, Colour fill = kWhite);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  const std::vector<Colour>& Pixels() const { return pixels_; }

  // New size; the part that both sizes share is kept, new pixels take `fill`.
  void Resize(int width, int height, Colour fill = kWhite);

  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // The colour of a pixel, or nullopt outside the raster.
  std::optional<Colour> Pixel(int x, int y) const;
  void SetPixel(int x, int y, Colour c);

  void Fill(Colour c);
  // The rectangle from (x, y), `width` by `height` pixels.
  void FillRect(int x, int y, int width, int height, Colour c);
  // A straight line including both end points.
  void DrawLine(int x1, int y1, int x2, int y2, Colour c);
  // Outline in `pen` over the pixels left..right-1, top..bottom-1 (right and bottom edges
  // excluded, as a device rectangle), inside filled with `brush` when given.
  void DrawRectangle(int left, int top, int right, int bottom, Colour pen,
                     std::optional<Colour> brush);
  // A circle of radius `r` around (cx, cy), outline in `pen`, filled with `brush` if given.
  void DrawCircle(int cx, int cy, int r, Colour pen, std::optional<Colour> brush);
  // A pie slice from angle `start` to `end` (radians, counter-clockwise from 3 o'clock,
  // 0 <= start <= end <= 2 pi), the arc and both radii in `pen`, filled with `brush`.
  void DrawPie(int cx, int cy, int r, double start, double end, Colour pen,
               std::optional<Colour> brush);
  // Copies the `width` x `height` block of `src` at (sx, sy) to (dx, dy); a plain copy.
  void BlockCopy(int dx, int dy, int width, int height, const RasterPicture& src, int sx, int sy);

  bool operator==(const RasterPicture& other) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Colour> pixels_;
};

}  // namespace sorbek::toolkit
