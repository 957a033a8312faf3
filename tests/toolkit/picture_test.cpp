#include <gtest/gtest.h>

#include <numbers>

#include "platform/toolkit/toolkit.h"

namespace sorbek::toolkit {
namespace {

constexpr double kPi = std::numbers::pi;

// A strip of 5 x 5 checkerboard tiles, tile s at x = 5 s, colours a/b per tile.
RasterPicture TileStrip() {
  RasterPicture strip(80, 5, kBlack);
  for (int s = 0; s < 16; ++s) {
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        strip.SetPixel(5 * s + i, j, (i + j) % 2 ? StandardColour(s) : Rgb(s, s, s));
      }
    }
  }
  return strip;
}

TEST(RasterPicture, BlockCopyCopiesTheTileAndClipsAtEveryEdge) {
  const RasterPicture strip = TileStrip();
  RasterPicture map(12, 9, kWhite);
  map.BlockCopy(2, 3, 4, 4, strip, 5 * 12, 0);  // 4 x 4 of tile 12
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
      const Colour want = inside ? *strip.Pixel(60 + x - 2, y - 3) : kWhite;
      ASSERT_EQ(*map.Pixel(x, y), want) << x << "," << y;
    }
  }
  // Partly outside the target and reading past the source: only the overlap is copied.
  map.BlockCopy(-2, 7, 5, 5, strip, 77, 0);
  EXPECT_EQ(*map.Pixel(0, 7), *strip.Pixel(79, 0));
  EXPECT_EQ(*map.Pixel(1, 7), kWhite);  // source column 80 does not exist
  EXPECT_EQ(map.Pixel(-1, 0), std::nullopt);
}

TEST(RasterPicture, RectangleAndLineFollowDeviceRules) {
  RasterPicture p(10, 10, kWhite);
  p.DrawRectangle(1, 1, 6, 5, kBlack, Rgb(0, 0, 128));
  EXPECT_EQ(*p.Pixel(1, 1), kBlack);
  EXPECT_EQ(*p.Pixel(5, 4), kBlack);  // right-1, bottom-1 is the outline
  EXPECT_EQ(*p.Pixel(6, 4), kWhite);  // right edge itself excluded
  EXPECT_EQ(*p.Pixel(3, 3), Rgb(0, 0, 128));
  p.DrawLine(0, 9, 9, 0, Rgb(255, 0, 0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*p.Pixel(i, 9 - i), Rgb(255, 0, 0));
  p.DrawLine(-100000, 0, 100000, 0, kBlack);  // far outside: clipped, no hang
  EXPECT_EQ(*p.Pixel(9, 0), kBlack);
}

TEST(RasterPicture, PieSlicesFillTheirSweepCounterClockwiseFromThreeOClock) {
  RasterPicture p(41, 41, kWhite);
  const Colour part = Rgb(255, 255, 255 - 1), rest = Rgb(0, 0, 255);
  p.DrawPie(20, 20, 15, 0, kPi / 2, kBlack, part);  // upper right quarter
  p.DrawPie(20, 20, 15, kPi / 2, 2 * kPi, kBlack, rest);
  EXPECT_EQ(*p.Pixel(27, 13), part);    // up and right of the centre
  EXPECT_EQ(*p.Pixel(13, 13), rest);    // up and left
  EXPECT_EQ(*p.Pixel(27, 27), rest);    // down and right
  EXPECT_EQ(*p.Pixel(20, 5), kBlack);   // the top of the outline
  EXPECT_EQ(*p.Pixel(20, 3), kWhite);   // outside the circle
  EXPECT_EQ(*p.Pixel(28, 20), kBlack);  // radius along 3 o'clock
}

TEST(PictureBox, SizeFollowsTheControlAndKeepsWhatWasDrawn) {
  Form form("NTSorbF");
  PictureBox& pic = form.Add<PictureBox>("picMap");
  int resizes = 0;
  pic.Resize.Connect([&] { ++resizes; });
  pic.Move(0, 0, 20, 10);
  pic.PSet(3, 4, kBlack);
  pic.Move(5, 5, 30, 12);  // grown
  EXPECT_EQ(pic.ScaleWidth(), 30);
  EXPECT_EQ(pic.ScaleHeight(), 12);
  EXPECT_EQ(*pic.Point(3, 4), kBlack);
  EXPECT_EQ(*pic.Point(25, 11), pic.BackColour());
  pic.Move(9, 9, 30, 12);  // moved only
  EXPECT_EQ(resizes, 2);
  pic.Cls();
  EXPECT_EQ(*pic.Point(3, 4), pic.BackColour());
}

// A window shows only what changed: the area grows to hold each drawing, clipped to the
// picture, and is emptied when taken.
TEST(PictureBox, ChangedAreaHoldsWhatWasDrawnSinceLastTaken) {
  Form form("NTSorbF");
  PictureBox& pic = form.Add<PictureBox>("picMap");
  pic.Move(0, 0, 100, 50);
  pic.TakeChangedArea();
  const RasterPicture strip = TileStrip();
  pic.BlockCopy(10, 20, 4, 4, strip, 0, 0);
  PictureBox::Area a = pic.TakeChangedArea();
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  EXPECT_EQ(a.width, 4);
  EXPECT_EQ(a.height, 4);
  EXPECT_TRUE(pic.TakeChangedArea().Empty());
  pic.BlockCopy(10, 20, 4, 4, strip, 0, 0);
  pic.PSet(30, 2, kBlack);
  pic.FillRect(95, 45, 20, 20, kBlack);  // clipped at the picture's edge
  a = pic.TakeChangedArea();
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 2);
  EXPECT_EQ(a.x + a.width, 100);
  EXPECT_EQ(a.y + a.height, 50);
  pic.PSet(-5, -5, kBlack);  // outside: nothing changed
  EXPECT_TRUE(pic.TakeChangedArea().Empty());
  pic.Cls();
  a = pic.TakeChangedArea();
  EXPECT_EQ(a.width, 100);
  EXPECT_EQ(a.height, 50);
}

TEST(PictureBox, PrintDrawsAtThePrintPositionAndMovesItAlong) {
  Form form("NTSorbF");
  PictureBox& legend = form.Add<PictureBox>("legend");
  legend.Move(0, 0, 100, 16);
  legend.SetForeColour(kBlack);
  legend.SetCurrentX(10);
  legend.SetCurrentY(-2);
  legend.Print("Files");
  const int w = legend.TextWidth("Files");
  EXPECT_GT(w, 0);
  EXPECT_EQ(legend.CurrentX(), 10 + w);
  int inked = 0, outside = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (*legend.Point(x, y) != kBlack) continue;
      (x >= 10 && x < 10 + w ? inked : outside)++;
    }
  }
  EXPECT_GT(inked, 10);
  EXPECT_EQ(outside, 0);
  const int before = legend.CurrentX();
  legend.Print("");
  EXPECT_EQ(legend.CurrentX(), before);
}

TEST(PictureBox, SolidFillStyleFillsCirclesWithTheFillColour) {
  Form form("NTSorbF");
  PictureBox& chart = form.Add<PictureBox>("Text", 1);
  chart.Move(0, 0, 30, 30);
  chart.Circle(15, 15, 10, kBlack);
  EXPECT_EQ(*chart.Point(15, 15), chart.BackColour());  // transparent fill by default
  chart.SetFillStyle(FillStyle::kSolid);
  chart.SetFillColour(Rgb(0, 0, 255));
  chart.Circle(15, 15, 10, kBlack);
  EXPECT_EQ(*chart.Point(15, 15), Rgb(0, 0, 255));
  EXPECT_EQ(*chart.Point(25, 15), kBlack);
}

}  // namespace
}  // namespace sorbek::toolkit
