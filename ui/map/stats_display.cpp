/*
 * Draws the legend, the fragmentation bar and the free-space pie beside the map, skipping controls
 * that are null. The screen's twips per pixel must be set before LayoutChart, which fixes the
 * radius and centre the pie is drawn with. The legend shares the map's palette strip: adding an
 * entry also paints that state's tile, from which map cells are copied.
 */
#include "ui/map/stats_display.h"

#include <cmath>

#include "ui/map/frag_bar.h"

namespace sorbek::map {

namespace {
// Slightly under two pi, so the closing angle of a pie stays within one turn.
constexpr float kFullCircle = 6.28318f;
constexpr float kHalfCircle = 3.14159f;
}  // namespace

void StatsDisplay::LayoutChart() {
  // Fewer than 15 twips per pixel means more than 96 dots per inch, where the chart needs more
  // pixels.
  bool fine = twips_x_ < 15;
  chart.ChartRadius = fine ? 32 : 27;
  chart.ChartCentreX = fine ? 45 : 37;
  toolkit::PictureBox* panel = controls_.Text[1];
  chart.ChartCentreY = panel ? panel->ScaleHeight() / 2 - 1 : 0;
}

void StatsDisplay::DrawLegend(bool showMoveStates) {
  toolkit::PictureBox* legend = controls_.legend;
  if (legend) {
    legend->Cls();
    legend->SetCurrentX(0);
  }
  // These calls run even without a legend picture, because they also paint the tiles the map
  // needs.
  AddLegendEntry(CellState::Files, "Files");
  AddLegendEntry(CellState::Partial, "Partial");
  AddLegendEntry(CellState::Empty, "Empty");
  AddLegendEntry(CellState::Frag, "Frag");
  if (program_.InteractiveRun) AddLegendEntry(CellState::Lost, "Lost");
  AddLegendEntry(CellState::Swap, "Swap");
  if (program_.InteractiveRun) {
    AddLegendEntry(CellState::Locked, "Locked");
    AddLegendEntry(CellState::Excluded, "Excluded");
  }
  if (showMoveStates) {
    AddLegendEntry(CellState::Moving, "Moving");
    AddLegendEntry(CellState::To, "To");
  }
}

void StatsDisplay::AddLegendEntry(int state, const std::string& caption) {
  map_.PaletteStrip.PaintTile(state, map_.LowColourMode);
  toolkit::PictureBox* legend = controls_.legend;
  if (!legend) return;
  int x0 = legend->CurrentX();
  int x = x0 + 3;
  auto [a, b] = CellColours(state, map_.LowColourMode);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) legend->PSet(x + i, 3 + j, ((i + j) & 1) ? a : b);
  // The swatch ends at x + 4; the caption starts three pixels further on.
  legend->SetCurrentX(x + 4 + 3);
  legend->SetCurrentY(-2);
  legend->Print(caption);
  // An entry without a caption takes up no room: the next one starts at the same x and covers its
  // swatch.
  if (caption.empty()) legend->SetCurrentX(x0);
}

void StatsDisplay::UpdateFragBar(int64_t fragmented_clusters, int64_t cluster_count) {
  toolkit::Label* frame = controls_.FragBar[0];
  toolkit::Label* fill = controls_.FragBar[1];
  int frame_top = frame ? frame->Top() : 0, frame_height = frame ? frame->Height() : 0;
  // The arithmetic runs in twips as the window was designed; the controls are in pixels.
  FragBarLayout bar =
      ComputeFragBar(fragmented_clusters, cluster_count, static_cast<int>(frame_top * twips_y_),
                     static_cast<int>(frame_height * twips_y_), twips_y_);
  if (fill) {
    if (!bar.fill_visible) {
      fill->SetVisible(false);
    } else {
      if (fill->Height() != bar.fill_pixels) {
        // The same placing as fill_top, but in pixels: a frame at 10, 100 high, with a fill of 25
        // puts the top at 10 + 100 - 25 - 1 = 84.
        fill->Move(fill->Left(), frame_top + frame_height - bar.fill_pixels - 1, fill->Width(),
                   bar.fill_pixels);
      }
      fill->SetVisible(true);
    }
  }
  if (toolkit::Label* text = controls_.Label[2]) {
    text->SetCaption(bar.text);
    text->SetVisible(true);
  }
  if (frame) frame->SetVisible(true);
  if (controls_.Text[1]) controls_.Text[1]->Refresh();
}

void StatsDisplay::DrawFreeSpaceChart(int64_t free_clusters, int64_t total_clusters) {
  if (ChartHidden) return;
  DrawPieChart(chart.ChartCentreX, free_clusters, total_clusters, "Free", toolkit::kWhite,
               Rgb(0, 0, 255));
}

void StatsDisplay::DrawPieChart(int centreX, int64_t part, int64_t whole,
                                const std::string& caption, Colour partColour, Colour restColour) {
  toolkit::PictureBox* panel = controls_.Text[1];
  if (!panel) return;
  const int y = chart.ChartCentreY, r = chart.ChartRadius;
  panel->SetFillStyle(toolkit::FillStyle::kSolid);
  panel->SetFillColour(partColour);
  // With no total there is no share to divide out, so a plain disc without a label is drawn.
  if (whole == 0) {
    panel->Circle(centreX, y, r, toolkit::kBlack);
    return;
  }
  float share = static_cast<float>(part) / static_cast<float>(whole);
  float a = share * kFullCircle;
  int pct = static_cast<int>(std::lround(share * 100.0f));
  if (part == whole) {
    panel->Circle(centreX, y, r, toolkit::kBlack);
  } else {
    // Keeps both slices from vanishing: part 0 gets an angle of 0.02, and a share of 0.999 (about
    // 6.277) stops at 6.26. The percentage was taken before this, so the label is unaffected.
    a = std::fmin(std::fmax(a, 0.02f), 6.26f);
    panel->Pie(centreX, y, r, 0, a, toolkit::kBlack);
    panel->SetFillColour(restColour);
    panel->Pie(centreX, y, r, a, kFullCircle, toolkit::kBlack);
  }
  panel->SetFontTransparent(true);
  std::string text = caption + " " + std::to_string(pct) + "%";
  // The label goes to the half that has one colour throughout. When part equals whole, the angle
  // is still the full circle, so the text goes above the centre in black.
  if (a <= kHalfCircle) {
    // Just below the centre (two twips), over the lower half in the rest colour.
    panel->SetCurrentY(y + static_cast<int>(std::lround(2 / twips_y_)));
    panel->SetForeColour(partColour);
  } else {
    panel->SetCurrentY(y - 13);
    panel->SetForeColour(toolkit::kBlack);
  }
  panel->SetCurrentX(centreX - panel->TextWidth(text) / 2);
  panel->Print(text);
}

}  // namespace sorbek::map
