#pragma once
#include <cstdint>
#include <string>

#include "engine/disk/program_state.h"
#include "ui/map/drive_map.h"
#include "ui/map/map_controls.h"

namespace sorbek::map {

// Where the free-space chart stands on Text(1), in pixels. The main window's layout step
// sets it (LayoutChart).
struct ChartGeometry {
  int ChartRadius = 27;
  int ChartCentreX = 37;
  int ChartCentreY = 0;
};

// The legend, the fragmentation bar and the free-space chart beside the drive map.
class StatsDisplay {
 public:
  StatsDisplay(const MapControls& controls, DriveMap& map, const engine::ProgramState& program)
      : controls_(controls), map_(map), program_(program) {}

  // Screen twips per pixel, horizontal and vertical (15 at 96 dots per inch).
  void SetTwipsPerPixel(double x, double y) {
    twips_x_ = x > 0 ? x : 15;
    twips_y_ = y > 0 ? y : 15;
  }
  // The chart's radius and centre from the screen and the height of Text(1).
  void LayoutChart();

  // The legend row: the states the current kind of run can show; also paints their tiles.
  void DrawLegend(bool showMoveStates);
  void AddLegendEntry(int state, const std::string& caption);

  // The bar's fill and its "% frag." text; the fill is only resized when its height in
  // whole pixels changes.
  void UpdateFragBar(int64_t fragmented_clusters, int64_t cluster_count);

  // Free against used clusters of the free-space query.
  void DrawFreeSpaceChart(int64_t free_clusters, int64_t total_clusters);
  // A two-slice pie on Text(1) around (centreX, ChartCentreY), labelled with the part's
  // share in per cent.
  void DrawPieChart(int centreX, int64_t part, int64_t whole, const std::string& caption,
                    Colour partColour, Colour restColour);

  ChartGeometry chart;
  // While set the free-space chart is not drawn (swapfile-setup stages).
  bool ChartHidden = false;

 private:
  const MapControls& controls_;
  DriveMap& map_;
  const engine::ProgramState& program_;
  double twips_x_ = 15;
  double twips_y_ = 15;
};

}  // namespace sorbek::map
