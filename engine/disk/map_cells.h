#pragma once
#include <cstdint>

#include "engine/disk/chains.h"

namespace sorbek::engine {

class Volume;

// Display states of a cell of the drive map. Moving and To are drawn during a move and
// never stored.
struct CellState {
  enum Value : uint8_t {
    Blank = 0,  // never drawn; the picture background shows
    Partial = 1,
    Swap = 2,
    Locked = 4,
    Excluded = 5,
    Lost = 6,
    Files = 9,
    Moving = 11,
    Frag = 12,
    To = 14,
    Empty = 15,
  };
  // Added to a state given to MarkClusterCell: store it only into a blank cell.
  static constexpr int OnlyIfBlank = 16;
};

// The drive map as the engine sees it: the scan, the checker and the optimizer tell it
// what they find and move, and the map (which lives above the engine) keeps its cells and
// draws only the cells concerned.
class MapCells {
 public:
  virtual ~MapCells() = default;
  // The first picture of the map, from the in-memory FAT of `volume`; the map keeps
  // reading the volume's free-run list while files move.
  virtual void BuildCellsFromFat(Volume& volume) = 0;
  // Applies the precedence of the stored states.
  virtual void MarkClusterCell(uint32_t cluster, int state) = 0;
  // Stores and draws `state` in the cell of `cluster`, whatever it held.
  virtual void SetClusterCell(uint32_t cluster, int state) = 0;
  // Every cell of the chain, unconditionally.
  virtual void MarkChainCells(uint32_t first_cluster, int state) = 0;
  // Every cell of the chain not excluded, locked or fragmented becomes empty.
  virtual void ClearChainCells(uint32_t first_cluster) = 0;
  // A move: its runs drawn in a state that is not stored, then drawn again from the
  // stored states (a move given up), or stored as left and filled (a move done).
  virtual void HighlightRuns(const RunList& runs, int state) = 0;
  virtual void RestoreRuns(const RunList& runs) = 0;
  virtual void VacateRuns(const RunList& runs) = 0;
  virtual void FillRuns(const RunList& runs) = 0;
  // Every cell lying wholly below cluster `limit` whose stored state is `stored` is drawn as
  // `drawn`; the stored states stay, so the next repaint shows them again.
  virtual void DrawCellsBelow(uint32_t limit, int stored, int drawn) = 0;
};

}  // namespace sorbek::engine
