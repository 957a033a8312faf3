#pragma once
#include <cstdint>
#include <string>

namespace sorbek::map {

// Where the fill of the fragmentation bar stands and what its text says, in twips.
struct FragBarLayout {
  bool fill_visible = false;
  int fill_height = 0;  // whole pixels, in twips
  int fill_top = 0;     // the fill stands one pixel above the frame's bottom edge
  int fill_pixels = 0;  // the fill's height in screen pixels
  int percent = 0;
  std::string text;  // "  7% frag.", "75% frag."
};

// The bar for `fragmented` of `clusters` clusters in a frame at `frame_top` and
// `frame_height` twips, with `twips_per_pixel_y` twips in a screen pixel. Sixty-four-bit
// arithmetic: millions of clusters times the frame height do not fit in 31 bits.
FragBarLayout ComputeFragBar(int64_t fragmented, int64_t clusters, int frame_top, int frame_height,
                             double twips_per_pixel_y);

}  // namespace sorbek::map
