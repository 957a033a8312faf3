/*
 * Stores pixels row by row in one vector, where (x, y) is at y * width_ + x, and draws shapes into
 * it. Higher shapes build on lower ones: rectangles are made of FillRect calls, a circle is a full
 * pie, and a pie draws its radii with DrawLine. Resize replaces vector and size together, because
 * the index formula depends on both.
 */
#include "platform/toolkit/raster_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace sorbek::toolkit {

RasterPicture::RasterPicture(int width, int height, Colour fill) { Resize(width, height, fill); }

void RasterPicture::Resize(int width, int height, Colour fill) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::vector<Colour> next(static_cast<size_t>(width) * height, fill);
  const int w = std::min(width, width_), h = std::min(height, height_);
  // Rows are copied one by one because their start moves with the width: going from 4 to 6
  // columns, row 1 moves from index 4 to 6. The old `width_` is needed until this is done.
  for (int y = 0; y < h; ++y) {
    std::copy_n(pixels_.begin() + static_cast<size_t>(y) * width_, w,
                next.begin() + static_cast<size_t>(y) * width);
  }
  pixels_ = std::move(next);
  width_ = width;
  height_ = height;
}

std::optional<Colour> RasterPicture::Pixel(int x, int y) const {
  if (!Contains(x, y)) return std::nullopt;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void RasterPicture::SetPixel(int x, int y, Colour c) {
  if (Contains(x, y)) pixels_[static_cast<size_t>(y) * width_ + x] = c;
}

void RasterPicture::Fill(Colour c) { std::fill(pixels_.begin(), pixels_.end(), c); }

void RasterPicture::FillRect(int x, int y, int width, int height, Colour c) {
  // 64-bit ends so that huge sizes cannot overflow.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + std::max(width, 0), width_);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + std::max(height, 0), height_);
  for (int64_t row = y0; row < y1; ++row) {
    std::fill(pixels_.begin() + row * width_ + x0, pixels_.begin() + row * width_ + x1, c);
  }
}

void RasterPicture::DrawLine(int x1, int y1, int x2, int y2, Colour c) {
  // Bresenham over 64-bit values, stepping only while the line can still touch the raster.
  int64_t x = x1, y = y1;
  // `dy` is kept negative so that one error term serves both axes. From (0, 0) to (2, 1), `err`
  // starts at 1, the first pass steps both x and y, the second only x, giving (0, 0), (1, 1), (2,
  // 1).
  const int64_t dx = std::llabs(int64_t{x2} - x1), dy = -std::llabs(int64_t{y2} - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int64_t err = dx + dy;
  for (;;) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) SetPixel(int(x), int(y), c);
    if (x == x2 && y == y2) break;
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    // Outside and moving away: nothing more to draw.
    if ((x < 0 && sx < 0) || (y < 0 && sy < 0) || (x >= width_ && sx > 0) ||
        (y >= height_ && sy > 0)) {
      break;
    }
  }
}

void RasterPicture::DrawRectangle(int left, int top, int right, int bottom, Colour pen,
                                  std::optional<Colour> brush) {
  // Corners may come in either order. The outline is painted after the brush so that it stays
  // visible on the edge pixels; with left 2 and right 5 the right edge is column 4.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (right - left < 1 || bottom - top < 1) return;
  if (brush) FillRect(left, top, right - left, bottom - top, *brush);
  FillRect(left, top, right - left, 1, pen);
  FillRect(left, bottom - 1, right - left, 1, pen);
  FillRect(left, top, 1, bottom - top, pen);
  FillRect(right - 1, top, 1, bottom - top, pen);
}

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Angle of (dx, dy) in raster coordinates (y down) as seen on screen: counter-clockwise
// from 3 o'clock, in [0, 2 pi).
double ScreenAngle(double dx, double dy) {
  // Rows grow downwards, so `dy` is negated: a pixel straight above the centre gives pi/2. One
  // straight below gives -pi/2, which the next line turns into 3 pi/2.
  double a = std::atan2(-dy, dx);
  if (a < 0) a += kTwoPi;
  return a;
}

bool InSweep(double a, double start, double end) {
  if (end - start >= kTwoPi) return true;
  // Does not wrap past 2 pi; DrawPie's clamping ensures start <= end.
  return a >= start && a <= end;
}

}  // namespace

void RasterPicture::DrawCircle(int cx, int cy, int r, Colour pen, std::optional<Colour> brush) {
  DrawPie(cx, cy, r, 0, kTwoPi, pen, brush);
}

void RasterPicture::DrawPie(int cx, int cy, int r, double start, double end, Colour pen,
                            std::optional<Colour> brush) {
  if (r < 0) return;
  // `start` is clamped first because it is the lower bound for `end`. An end before the start
  // becomes an empty sweep, leaving little more than the radii.
  start = std::clamp(start, 0.0, kTwoPi);
  end = std::clamp(end, start, kTwoPi);
  // The tolerance lets a sweep just short of 2 pi through rounding count as a full circle, without
  // radii.
  const bool full = end - start >= kTwoPi - 1e-9;
  // Squared distances avoid a square root. For radius 3 the limits are 12.25 and 6.25: offset (2,
  // 2) with 8 is outline, (2, 1) with 5 is inside. Radius 0 uses -1 so that its single pixel gets
  // the pen.
  const double outer = (r + 0.5) * (r + 0.5);
  const double inner = r > 0 ? (r - 0.5) * (r - 0.5) : -1;
  const int y0 = std::max(cy - r, 0), y1 = std::min(cy + r, height_ - 1);
  const int x0 = std::max(cx - r, 0), x1 = std::min(cx + r, width_ - 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double d2 = dx * dx + dy * dy;
      if (d2 >= outer) continue;
      // The centre has no direction of its own, so it belongs to every slice.
      const bool centre = dx == 0 && dy == 0;
      if (!full && !centre && !InSweep(ScreenAngle(dx, dy), start, end)) continue;
      if (d2 >= inner) {
        SetPixel(x, y, pen);
      } else if (brush) {
        SetPixel(x, y, *brush);
      }
    }
  }
  if (!full) {
    // Drawn last so that the fill does not cover the radii. The sine is subtracted because rows
    // grow downwards: r 10 at pi/2 ends at (cx, cy - 10).
    DrawLine(cx, cy, cx + int(std::lround(r * std::cos(start))),
             cy - int(std::lround(r * std::sin(start))), pen);
    DrawLine(cx, cy, cx + int(std::lround(r * std::cos(end))),
             cy - int(std::lround(r * std::sin(end))), pen);
  }
}

void RasterPicture::BlockCopy(int dx, int dy, int width, int height, const RasterPicture& src,
                              int sx, int sy) {
  for (int row = 0; row < height; ++row) {
    const int ty = dy + row, fy = sy + row;
    // Skipping moves source and target together, so the block stays aligned: with dx -2, source
    // column sx + 2 lands in column 0. Positions only grow, so passing the far edge of either
    // raster ends the loop.
    if (ty < 0 || fy < 0) continue;
    if (ty >= height_ || fy >= src.height_) break;
    for (int col = 0; col < width; ++col) {
      const int tx = dx + col, fx = sx + col;
      if (tx < 0 || fx < 0) continue;
      if (tx >= width_ || fx >= src.width_) break;
      pixels_[static_cast<size_t>(ty) * width_ + tx] =
          src.pixels_[static_cast<size_t>(fy) * src.width_ + fx];
    }
  }
}

}  // namespace sorbek::toolkit
