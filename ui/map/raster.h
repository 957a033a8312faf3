#pragma once
#include <cstdint>
#include <vector>

namespace sorbek::map {

// A colour as 0xRRGGBB.
using Rgb = uint32_t;
constexpr Rgb MakeRgb(int r, int g, int b) {
  return (static_cast<Rgb>(r & 0xFF) << 16) | (static_cast<Rgb>(g & 0xFF) << 8) |
         static_cast<Rgb>(b & 0xFF);
}
constexpr int RedOf(Rgb c) { return (c >> 16) & 0xFF; }
constexpr int GreenOf(Rgb c) { return (c >> 8) & 0xFF; }
constexpr int BlueOf(Rgb c) { return c & 0xFF; }

// An RGB picture in memory, row by row. Writes outside it are clipped.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  Raster() = default;
  Raster(int w, int h, Rgb fill = 0);
  void Resize(int w, int h, Rgb fill = 0);
  void Fill(Rgb colour);
  void FillRect(int x, int y, int w, int h, Rgb colour);
  void SetPixel(int x, int y, Rgb colour);
  Rgb Pixel(int x, int y) const;  // 0 outside
  // Copies a w x h block of `src` at (sx, sy) to (dx, dy), clipped on both sides.
  void BlockCopy(int dx, int dy, int w, int h, const Raster& src, int sx, int sy);
};

// Where the drive map draws: a picture box on screen, or a raster for an image file.
class MapSurface {
 public:
  virtual ~MapSurface() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Fills the whole picture with its background colour.
  virtual void Clear() = 0;
  // A plain source copy of a block of `src` to the picture.
  virtual void BlockCopy(int dx, int dy, int w, int h, const Raster& src, int sx, int sy) = 0;
};

// A map surface over a raster the caller can read back (tests, PNG export).
class RasterSurface : public MapSurface {
 public:
  RasterSurface(int width, int height, Rgb background)
      : raster_(width, height, background), background_(background) {}
  int Width() const override { return raster_.width; }
  int Height() const override { return raster_.height; }
  void Clear() override { raster_.Fill(background_); }
  void BlockCopy(int dx, int dy, int w, int h, const Raster& src, int sx, int sy) override {
    raster_.BlockCopy(dx, dy, w, h, src, sx, sy);
  }
  void Resize(int width, int height) { raster_.Resize(width, height, background_); }
  const Raster& Image() const { return raster_; }
  Rgb Background() const { return background_; }

 private:
  Raster raster_;
  Rgb background_;
};

}  // namespace sorbek::map
