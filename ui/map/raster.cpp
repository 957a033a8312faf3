/*
 * Implements an in-memory picture whose drawing calls clip at its edges. Pixel (x, y) sits at y *
 * width + x, so width, height and the pixel vector must change together, as they do in Resize.
 */
#include "ui/map/raster.h"

#include <algorithm>

namespace sorbek::map {

Raster::Raster(int w, int h, Rgb fill) { Resize(w, h, fill); }

void Raster::Resize(int w, int h, Rgb fill) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  // Replaces the old picture entirely; nothing is kept or scaled.
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
}

void Raster::Fill(Rgb colour) { std::fill(pixels.begin(), pixels.end(), colour); }

void Raster::FillRect(int x, int y, int w, int h, Rgb colour) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  for (int row = y0; row < y1; ++row) {
    Rgb* line = pixels.data() + static_cast<size_t>(row) * width;
    // When the rectangle lies left of the raster, x1 falls below x0; the max makes the range
    // empty.
    std::fill(line + x0, line + std::max(x0, x1), colour);
  }
}

void Raster::SetPixel(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[static_cast<size_t>(y) * width + x] = colour;
}

Rgb Raster::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return pixels[static_cast<size_t>(y) * width + x];
}

void Raster::BlockCopy(int dx, int dy, int w, int h, const Raster& src, int sx, int sy) {
  // Clip against the source, then against the destination.
  if (sx < 0) {
    // What is cut from the source also shifts the target: sx -2, w 5, dx 0 becomes sx 0, w 3, dx
    // 2.
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  w = std::min(w, src.width - sx);
  h = std::min(h, src.height - sy);
  if (dx < 0) {
    // sx grows by as much as w shrinks, so the source limit applied above still holds.
    w += dx;
    sx -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    sy -= dy;
    dy = 0;
  }
  w = std::min(w, width - dx);
  h = std::min(h, height - dy);
  if (w <= 0 || h <= 0) return;
  for (int row = 0; row < h; ++row) {
    const Rgb* from = src.pixels.data() + static_cast<size_t>(sy + row) * src.width + sx;
    std::copy(from, from + w, pixels.data() + static_cast<size_t>(dy + row) * width + dx);
  }
}

}  // namespace sorbek::map
