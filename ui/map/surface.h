#pragma once
#include "platform/toolkit/colour.h"
#include "platform/toolkit/picture_box.h"
#include "platform/toolkit/raster_picture.h"

namespace sorbek::map {

using toolkit::Colour;
using toolkit::RasterPicture;
using toolkit::Rgb;

// Where the drive map draws: a picture box of a window, or a bare raster (an image file,
// a test). The map itself does not care which.
class MapSurface {
 public:
  virtual ~MapSurface() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Fills the whole picture with its background colour.
  virtual void Clear() = 0;
  // A plain source copy of a block of `src` to the picture; clipped.
  virtual void BlockCopy(int dx, int dy, int w, int h, const RasterPicture& src, int sx,
                         int sy) = 0;
  // The picture as drawn so far.
  virtual const RasterPicture& Picture() const = 0;
};

// Draws on a picture box (picMap of the main window).
class PictureBoxSurface : public MapSurface {
 public:
  explicit PictureBoxSurface(toolkit::PictureBox& box) : box_(box) {}
  int Width() const override { return box_.ScaleWidth(); }
  int Height() const override { return box_.ScaleHeight(); }
  void Clear() override { box_.Cls(); }
  void BlockCopy(int dx, int dy, int w, int h, const RasterPicture& src, int sx, int sy) override {
    box_.BlockCopy(dx, dy, w, h, src, sx, sy);
  }
  const RasterPicture& Picture() const override { return box_.Picture(); }

 private:
  toolkit::PictureBox& box_;
};

// Draws on a raster of its own (the map saved as an image, tests, benchmarks).
class RasterSurface : public MapSurface {
 public:
  RasterSurface(int width, int height, Colour background)
      : picture_(width, height, background), background_(background) {}
  int Width() const override { return picture_.Width(); }
  int Height() const override { return picture_.Height(); }
  void Clear() override { picture_.Fill(background_); }
  void BlockCopy(int dx, int dy, int w, int h, const RasterPicture& src, int sx, int sy) override {
    picture_.BlockCopy(dx, dy, w, h, src, sx, sy);
  }
  const RasterPicture& Picture() const override { return picture_; }
  void Resize(int width, int height) { picture_.Resize(width, height, background_); }

 private:
  RasterPicture picture_;
  Colour background_;
};

}  // namespace sorbek::map
