#pragma once
#include <array>

#include "platform/toolkit/controls.h"
#include "platform/toolkit/picture_box.h"

namespace sorbek::map {

// The main window's controls the map and its summaries draw on. The window fills them in;
// a control left null is simply not drawn (the command line has no legend, for example).
struct MapControls {
  toolkit::PictureBox* picMap = nullptr;
  toolkit::PictureBox* legend = nullptr;
  // FragBar(0) the frame, FragBar(1) the fill.
  std::array<toolkit::Label*, 2> FragBar{};
  // Label(2) the fragmentation text; Label(6) to Label(11) the status pairs.
  std::array<toolkit::Label*, 14> Label{};
  // The frame whose caption names the running step.
  toolkit::Frame* Progress = nullptr;
  // Text(1) the drive panel with the chart and the bar; Text(3) the progress strip.
  std::array<toolkit::PictureBox*, 5> Text{};
};

}  // namespace sorbek::map
