/*
 * Works out the height, position and text of the fragmentation bar as plain numbers, without
 * touching a control.
 */
#include "ui/map/frag_bar.h"

#include <cmath>

namespace sorbek::map {

FragBarLayout ComputeFragBar(int64_t fragmented, int64_t clusters, int frame_top, int frame_height,
                             double twips_per_pixel_y) {
  FragBarLayout out;
  // Before the geometry is known there is nothing to show.
  if (clusters <= 0 || fragmented <= 0) {
    fragmented = 0;
    // A divisor of 1 keeps the percentage division below defined.
    clusters = clusters <= 0 ? 1 : clusters;
  }
  double tpy = twips_per_pixel_y;
  if (fragmented > 0) {
    int64_t scaled = std::llround((frame_height - 4 * tpy) * static_cast<double>(fragmented));
    int64_t h = scaled / clusters;
    int64_t whole_tpy = std::llround(tpy);
    if (whole_tpy < 1) whole_tpy = 1;
    // The extra pixel gives even a tiny share a visible fill. Frame 1500, 15 twips per pixel, 25
    // of 100: h is 360, then 375 / 15 = 25 pixels.
    int64_t pixels = (h + whole_tpy) / whole_tpy;
    out.fill_visible = true;
    out.fill_pixels = static_cast<int>(pixels);
    out.fill_height = static_cast<int>(std::llround(pixels * tpy));
    out.fill_top = static_cast<int>(std::llround(frame_top + frame_height - out.fill_height - tpy));
  }
  out.percent = static_cast<int>(fragmented * 100 / clusters);
  out.text = (out.percent < 10 ? "  " : "") + std::to_string(out.percent) + "% frag.";
  return out;
}

}  // namespace sorbek::map
