#pragma once
#include <cstdint>
#include <utility>

#include "engine/disk/map_cells.h"
#include "ui/map/surface.h"

namespace sorbek::map {

// Display states of a map cell.
using engine::CellState;

// Colours A and B of a state's checkerboard (A where x + y is odd, B where even).
std::pair<Colour, Colour> CellColours(int state, bool low_colour);

// The strip of one tile per state, from which every cell is block-copied. Tiles are at
// least 5 x 5; a larger block size gets larger tiles so that a copy never runs past one.
class TileStrip {
 public:
  explicit TileStrip(int tile_side = 5);
  int TileSide() const { return side_; }
  // Grows the tiles for a block size above 5 (repainting every tile already painted).
  void SetBlockPx(int block_px, bool low_colour);
  // Paints tile `state` as a checkerboard of its two colours.
  void PaintTile(int state, bool low_colour);
  // Paints all sixteen tiles.
  void PaintAll(bool low_colour);
  int TileX(int state) const { return side_ * state; }
  const RasterPicture& Bitmap() const { return strip_; }

 private:
  int side_;
  RasterPicture strip_;
};

}  // namespace sorbek::map
