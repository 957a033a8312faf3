/*
 * Builds the drive panel's controls in memory, lets the display code draw on them, and reads back
 * pixels, captions and positions. A fixture owns the controls and hands pointers to them to the
 * statistics display, the status panel and the progress strip, so the tests see results through
 * the same objects that were drawn on. Twips per pixel and the chart layout are set before any
 * drawing. Fresh fixtures keep one case's picture from leaking into the next.
 */
#include "ui/map/stats_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ui/map/status_panel.h"

namespace sorbek::map {
namespace {

constexpr Colour kPanelGrey = Rgb(224, 224, 224);

// The controls of the drive panel as the main window lays them out, at 15 twips a pixel.
struct Panel {
  toolkit::PictureBox legend{"legend", -1};
  toolkit::PictureBox text1{"Text", 1};
  toolkit::PictureBox text3{"Text", 3};
  toolkit::Label frame{"FragBar", 0};
  toolkit::Label fill{"FragBar", 1};
  toolkit::Frame progress{"Progress", -1};
  // Held by pointer so that the addresses stored in controls stay valid when the vector grows.
  std::vector<std::unique_ptr<toolkit::Label>> labels;
  MapControls controls;
  engine::ProgramState program;
  DriveMap map;
  // Members are built in declaration order, so controls, map and program must stay above this one,
  // which is constructed from them.
  StatsDisplay stats{controls, map, program};

  Panel() {
    for (toolkit::PictureBox* box : {&legend, &text1}) box->SetBackColour(kPanelGrey);
    legend.Move(0, 0, 600, 14);
    text1.Move(0, 0, 160, 64);
    text3.Move(0, 0, 10, 4);
    frame.Move(80, 20, 9, 58);  // 1200, 308, 135, 870 twips
    fill.Move(82, 0, 5, 0);
    controls.legend = &legend;
    controls.Text[1] = &text1;
    controls.Text[3] = &text3;
    controls.FragBar = {&frame, &fill};
    controls.Progress = &progress;
    for (int i = 0; i < 14; ++i) {
      labels.push_back(std::make_unique<toolkit::Label>("Label", i));
      controls.Label[i] = labels.back().get();
    }
    stats.SetTwipsPerPixel(15, 15);
    stats.LayoutChart();
  }
  // The picture returns an optional pixel; the fallback lets a probe that finds none yield a value
  // to compare instead of reading an empty optional.
  Colour Pixel(const toolkit::PictureBox& box, int x, int y) const {
    return box.Picture().Pixel(x, y).value_or(0xFF000000u);
  }
};

struct LegendCase {
  bool interactive, move_states;
  std::vector<std::pair<int, const char*>> entries;
};

// An interactive run adds Lost, Locked and Excluded, and move_states adds Moving and To; the rest
// appear in all three cases. The order matters too, since each entry's position depends on the
// widths of those before it.
TEST(Legend, EntriesFollowTheKindOfRun) {
  using S = CellState;
  LegendCase cases[] = {
      {true,
       true,
       {{S::Files, "Files"},
        {S::Partial, "Partial"},
        {S::Empty, "Empty"},
        {S::Frag, "Frag"},
        {S::Lost, "Lost"},
        {S::Swap, "Swap"},
        {S::Locked, "Locked"},
        {S::Excluded, "Excluded"},
        {S::Moving, "Moving"},
        {S::To, "To"}}},
      {false,
       true,
       {{S::Files, "Files"},
        {S::Partial, "Partial"},
        {S::Empty, "Empty"},
        {S::Frag, "Frag"},
        {S::Swap, "Swap"},
        {S::Moving, "Moving"},
        {S::To, "To"}}},
      {true,
       false,
       {{S::Files, "Files"},
        {S::Partial, "Partial"},
        {S::Empty, "Empty"},
        {S::Frag, "Frag"},
        {S::Lost, "Lost"},
        {S::Swap, "Swap"},
        {S::Locked, "Locked"},
        {S::Excluded, "Excluded"}}},
  };
  for (const LegendCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "interactive " << c.interactive << " moves " << c.move_states);
    Panel p;
    p.program.InteractiveRun = c.interactive;
    p.legend.FillRect(0, 0, 600, 14, Rgb(9, 9, 9));  // what the last run left
    p.stats.DrawLegend(c.move_states);
    int x = 0;
    for (auto [state, caption] : c.entries) {
      // Second colour on the corners, first colour beside them: (0,0) and (4,4) of the
      // checkerboard are b, (1,0) is a.
      auto [a, b] = CellColours(state, false);
      // The swatch: a 5 x 5 checkerboard three pixels after the previous entry.
      EXPECT_EQ(p.Pixel(p.legend, x + 3, 3), b) << caption;
      EXPECT_EQ(p.Pixel(p.legend, x + 4, 3), a) << caption;
      EXPECT_EQ(p.Pixel(p.legend, x + 7, 7), b) << caption;
      // An entry takes 10 pixels plus its caption, so a caption 25 pixels wide puts the next entry
      // 35 pixels further on.
      x += 3 + 4 + 3 + p.legend.TextWidth(caption);
    }
    EXPECT_EQ(p.legend.CurrentX(), x);
    // Right of the last entry the background must be back, which shows that the old fill was wiped
    // and not just drawn over.
    for (int i = x; i < 600; ++i) EXPECT_EQ(p.Pixel(p.legend, i, 5), kPanelGrey) << i;
  }
}

// Adding an entry also repaints that state's tile in the map's palette strip, here in the
// low-colour pair chosen by the 8-bit depth. With no caption the legend position stays at 0.
TEST(Legend, EntryPaintsTheTileAndAnEmptyCaptionTakesNoRoom) {
  Panel p;
  p.map.SetColourDepth(8);
  p.map.PaletteStrip.PaintTile(CellState::Lost, false);  // a stale tile
  p.stats.AddLegendEntry(CellState::Lost, "");
  EXPECT_EQ(p.legend.CurrentX(), 0);
  const RasterPicture& strip = p.map.PaletteStrip.Bitmap();
  int x0 = p.map.PaletteStrip.TileX(CellState::Lost);
  EXPECT_EQ(strip.Pixel(x0, 0), Rgb(128, 128, 0));  // low-colour B
  EXPECT_EQ(strip.Pixel(x0 + 1, 0), Rgb(255, 0, 0));
}

// In pixels: the frame is 58 high, 54 inside. At 75% that gives 40.5, cut to 40, plus one: 41,
// with its top at 20 + 58 - 41 - 1 = 36. The hand-set top of 5 survives an update that keeps 41,
// proving that an unchanged height causes no move.
TEST(FragBarControls, FillStandsOnTheFrameAndMovesOnlyWhenItsHeightChanges) {
  Panel p;
  p.stats.UpdateFragBar(3000000, 4000000);
  EXPECT_TRUE(p.fill.Visible());
  EXPECT_EQ(p.fill.Height(), 41);
  EXPECT_EQ(p.fill.Top(), 20 + 58 - 41 - 1);
  EXPECT_EQ(p.labels[2]->Caption(), "75% frag.");
  EXPECT_TRUE(p.labels[2]->Visible());

  p.fill.SetTop(5);                         // moved by someone else
  p.stats.UpdateFragBar(3000100, 4000000);  // still 41 pixels: left alone
  EXPECT_EQ(p.fill.Top(), 5);

  p.stats.UpdateFragBar(1000, 1000);
  EXPECT_EQ(p.fill.Height(), 55);  // the inner 54 pixels and one more
  EXPECT_EQ(p.labels[2]->Caption(), "100% frag.");

  p.stats.UpdateFragBar(0, 1000);
  EXPECT_FALSE(p.fill.Visible());
  EXPECT_EQ(p.labels[2]->Caption(), "  0% frag.");
  EXPECT_TRUE(p.frame.Visible());
}

// Samples the disc in polar form: angles in radians, counter-clockwise from 3 o'clock, and
// distance as a share of the radius. The sine is subtracted because picture rows grow downwards.
struct ChartProbe {
  const Panel& p;
  int cx, cy;
  Colour At(double angle, double radius_share) const {
    double d = radius_share * p.stats.chart.ChartRadius;
    return p.Pixel(p.text1, cx + static_cast<int>(std::lround(d * std::cos(angle))),
                   cy - static_cast<int>(std::lround(d * std::sin(angle))));
  }
  // Whether a pixel of `colour` lies in the text band starting at row `top`.
  bool TextIn(int top, Colour colour) const {
    // The band is one text line high and 31 columns wide around the centre; one matching pixel is
    // enough.
    for (int y = top; y < top + p.text1.TextHeight(); ++y)
      for (int x = cx - 15; x <= cx + 15; ++x)
        if (p.Pixel(p.text1, x, y) == colour) return true;
    return false;
  }
};

// The first argument is the free amount, the second the total. A total of 0 must still draw a
// disc, and a hidden chart must leave the background untouched.
TEST(FreeSpaceChart, Slices) {
  const Colour blue = Rgb(0, 0, 255), white = toolkit::kWhite;
  {
    Panel p;  // nothing known yet: a white disc without text
    p.stats.DrawFreeSpaceChart(0, 0);
    ChartProbe probe{p, p.stats.chart.ChartCentreX, p.stats.chart.ChartCentreY};
    EXPECT_EQ(probe.cx, 37);
    EXPECT_EQ(probe.cy, 31);
    for (double a : {0.5, 2.0, 4.0, 5.5}) EXPECT_EQ(probe.At(a, 0.6), white);
    EXPECT_FALSE(probe.TextIn(probe.cy - 13, toolkit::kBlack));
    EXPECT_FALSE(probe.TextIn(probe.cy, blue));
  }
  {
    Panel p;  // all free: a white disc, the label above the centre in black
    p.stats.DrawFreeSpaceChart(500, 500);
    ChartProbe probe{p, p.stats.chart.ChartCentreX, p.stats.chart.ChartCentreY};
    // Points clear of the label over the upper half.
    for (double a : {0.2, 4.0, 5.5}) EXPECT_EQ(probe.At(a, 0.8), white);
    EXPECT_TRUE(probe.TextIn(probe.cy - 13, toolkit::kBlack));
  }
  {
    Panel p;  // nothing free: the thinnest white slice, the label in white on blue
    p.stats.DrawFreeSpaceChart(0, 500);
    ChartProbe probe{p, p.stats.chart.ChartCentreX, p.stats.chart.ChartCentreY};
    EXPECT_EQ(probe.At(1.5, 0.6), blue);
    EXPECT_EQ(probe.At(4.7, 0.9), blue);
    EXPECT_TRUE(probe.TextIn(probe.cy, white));
  }
  {
    Panel p;  // a quarter free: white from 3 o'clock to 12 o'clock
    p.stats.DrawFreeSpaceChart(125, 500);
    ChartProbe probe{p, p.stats.chart.ChartCentreX, p.stats.chart.ChartCentreY};
    // A quarter is 90 degrees, about 1.57 radians: 0.78 lies in the middle of the white slice,
    // while 2.36 and 4.0 fall in the blue part.
    EXPECT_EQ(probe.At(0.78, 0.7), white);
    EXPECT_EQ(probe.At(2.36, 0.7), blue);
    EXPECT_EQ(probe.At(4.0, 0.7), blue);
  }
  {
    Panel p;
    p.stats.ChartHidden = true;
    p.stats.DrawFreeSpaceChart(125, 500);
    for (Colour c : p.text1.Picture().Pixels()) EXPECT_EQ(c, kPanelGrey);
  }
}

// The strip is ticked once before the panel is shown, so the step of 0 afterwards proves that
// showing the panel resets it.
TEST(StatusDisplays, PanelAndStrip) {
  Panel p;
  ProgressStrip strip(&p.text3);
  StatusPanel panel(p.controls, strip);
  strip.TickProgress();
  panel.ShowStatusPanel("Defragmenting", "Files", StatusValueText(12), "Moved", StatusValueText(-3),
                        "Left");
  EXPECT_EQ(p.progress.Caption(), "Defragmenting");
  // Captions and values alternate over labels 6 to 11. Non-negative numbers keep a blank where the
  // minus sign would go, and the last value, not passed, comes out empty.
  const char* expected[] = {"Files", " 12", "Moved", "-3", "Left", ""};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.labels[6 + i]->Caption(), expected[i]) << i;
  EXPECT_EQ(strip.Step(), 0);
  // The third value belongs to the caption "Left" in label 10, so it lands in label 11.
  panel.SetStatusValue(3, StatusValueText(0));
  EXPECT_EQ(p.labels[11]->Caption(), " 0");

  const Colour navy = Rgb(0, 0, 128);
  // Returns the bar's length as the run of navy pixels from the left, and expects white for the
  // rest of the row, so pixels left by a longer bar are noticed.
  auto bar = [&] {
    int n = 0;
    while (n < 10 && p.Pixel(p.text3, n, 2) == navy) ++n;
    for (int x = n; x < 10; ++x) EXPECT_EQ(p.Pixel(p.text3, x, 2), toolkit::kWhite) << x;
    return n;
  };
  strip.TickProgress();
  EXPECT_EQ(bar(), 1);
  for (int i = 0; i < 8; ++i) strip.TickProgress();
  EXPECT_EQ(bar(), 9);
  strip.TickProgress();  // the tenth step reaches the width: the bar starts over
  EXPECT_EQ(strip.Step(), 1);
  EXPECT_EQ(bar(), 1);
}

}  // namespace
}  // namespace sorbek::map
