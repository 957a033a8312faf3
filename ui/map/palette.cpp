/*
 * Picks two colours for each cell state and paints them as checkerboard tiles, sixteen side by
 * side in one strip. A tile's place follows from its state and the tile side, so painting and
 * copying must agree on both.
 */
#include "ui/map/palette.h"

#include <algorithm>

namespace sorbek::map {

std::pair<Colour, Colour> CellColours(int state, bool low_colour) {
  // Only the low four bits count: 18 is treated as 2.
  state &= 15;
  auto same = [](Colour c) { return std::make_pair(c, c); };
  if (low_colour) {
    switch (state) {
      case CellState::Partial:
        // Two different colours alternate in the checkerboard and blend to the eye, giving a shade
        // between them.
        return {Rgb(0, 0, 255), Rgb(255, 255, 255)};
      case CellState::Swap:
        return same(Rgb(0, 128, 0));
      case CellState::Locked:
        return same(Rgb(0, 0, 128));
      case CellState::Lost:
        return {Rgb(255, 0, 0), Rgb(128, 128, 0)};
      default:
        break;
    }
  } else {
    switch (state) {
      case CellState::Partial:
        return same(Rgb(128, 128, 255));
      case CellState::Swap:
        return same(Rgb(0, 192, 0));
      case CellState::Locked:
        return same(Rgb(0, 0, 192));
      case CellState::Lost:
        return same(Rgb(192, 128, 0));
      default:
        break;
    }
  }
  return same(toolkit::StandardColour(state));
}

TileStrip::TileStrip(int tile_side) : side_(std::max(tile_side, 5)) {
  strip_.Resize(16 * side_, side_, toolkit::kBlack);
}

void TileStrip::SetBlockPx(int block_px, bool low_colour) {
  int side = std::max(block_px, 5);
  if (side == side_) return;
  side_ = side;
  // A new side moves the tiles' x offsets, so the whole strip has to be repainted.
  strip_.Resize(16 * side_, side_, toolkit::kBlack);
  PaintAll(low_colour);
}

void TileStrip::PaintTile(int state, bool low_colour) {
  state &= 15;
  auto [a, b] = CellColours(state, low_colour);
  int x0 = TileX(state);
  for (int j = 0; j < side_; ++j)
    for (int i = 0; i < side_; ++i) strip_.SetPixel(x0 + i, j, ((i + j) & 1) ? a : b);
}

void TileStrip::PaintAll(bool low_colour) {
  for (int s = 0; s < 16; ++s) PaintTile(s, low_colour);
}

}  // namespace sorbek::map
