/*
 * Draws a volume as a grid of blocks, each cell standing for ClustersPerCell consecutive clusters.
 * The states are kept in CellStates, apart from the picture, so the map can be repainted, or a
 * highlight taken back, without reading the FAT again. SetMapScale must fix the grid before
 * BuildCellsFromFat spreads the clusters over it; after that, the mark, vacate and fill calls
 * change single cells. Run lists are used from index 1.
 */
#include "ui/map/drive_map.h"

#include <algorithm>
#include <limits>

namespace sorbek::map {

// Holds pointers, not copies: the view follows later changes to the volume and must not be used
// once the volume is gone.
MapVolume ViewOf(engine::Volume& volume) {
  return MapVolume{&volume.geometry, &volume.fat, &volume.free_runs, &volume.Errors()};
}

DriveMap::DriveMap() : CellStates(1, 0) { PaletteStrip.PaintAll(LowColourMode); }

// A block is 60 twips wide: 15 twips per pixel give 4 pixels, 12 give 5. Above 60 the division
// gives 0, which is raised to 1. The pitch depends on BlockPx and is therefore recomputed.
void DriveMap::SetTwipsPerPixel(int twips_per_pixel) {
  BlockPx = twips_per_pixel > 0 ? 60 / twips_per_pixel : 4;
  if (BlockPx < 1) BlockPx = 1;
  PaletteStrip.SetBlockPx(BlockPx, LowColourMode);
  UpdateCellPitch(map_type_);
}

void DriveMap::SetColourDepth(int bits_times_planes) {
  LowColourMode = bits_times_planes < 9;
  PaletteStrip.PaintAll(LowColourMode);
}

void DriveMap::UpdateCellPitch(int map_type) {
  map_type_ = map_type;
  // Map type 1 sets the blocks edge to edge; other types leave a pixel between them.
  CellPitch = map_type == 1 ? BlockPx : BlockPx + 1;
}

// Fits whole cells into the surface and halves the spare width: 407 pixels less 4 leave 403, which
// at a pitch of 5 make 80 columns and a left margin of 1. Without a surface the grid is empty.
// CellStates is not touched, so the cleared picture needs a rebuild or repaint afterwards.
void DriveMap::SetMapScale() {
  if (CellPitch == 0) return;
  if (surface_) surface_->Clear();
  int w = surface_ ? surface_->Width() - 4 : 0;
  int h = surface_ ? surface_->Height() - 18 : 0;
  constexpr int kMax16 = std::numeric_limits<int16_t>::max();
  columns_ = w > 0 ? std::min(w / CellPitch, kMax16) : 0;
  rows_ = h > 0 ? std::min(h / CellPitch, kMax16) : 0;
  left_margin_ = w > 0 ? (w - columns_ * CellPitch) / 2 : 0;
  int64_t cells = static_cast<int64_t>(columns_) * rows_;
  cell_count_ = static_cast<int>(std::min<int64_t>(cells, MaxCells));
}

void DriveMap::ResetCells() { CellStates.assign(1, 0); }

uint32_t DriveMap::HighestCluster() const {
  return volume_.geometry ? volume_.geometry->cluster_count + 1 : 1;
}

// Derives each cell's state from the FAT entries of its clusters. 1000 clusters on 100 cells give
// 11 per cell and put cluster 1001 in cell 91. 99 clusters on 100 cells first give 1 per cell,
// which would put cluster 100 in cell 100, so 2 are used.
void DriveMap::BuildCellsFromFat() {
  if (surface_) surface_->Clear();
  uint32_t clusters = volume_.geometry ? volume_.geometry->cluster_count : 0;
  uint32_t highest = clusters + 1;
  uint32_t cells = static_cast<uint32_t>(std::max(cell_count_, 1));
  uint32_t per_cell = clusters / cells + 1;
  // Clusters are numbered from 2, so the formula can leave the highest cluster one cell
  // past the grid; one more cluster per cell keeps every cell on the picture.
  if (highest / per_cell >= cells && cell_count_ > 0) ++per_cell;
  ClustersPerCell = static_cast<int>(std::min<uint32_t>(per_cell, 0x7FFF'FFFF));
  CellStates.assign(clusters / per_cell + 2, 0);
  // With one cluster per cell, cell 0 stands only for the missing cluster 0.
  if (per_cell == 1) StoreAndDraw(0, CellState::Files);

  const engine::FatTable* fat = volume_.fat;
  bool has_free = false, has_used = false;
  for (uint32_t c = 2; c <= highest; ++c) {
    // A multiple of per_cell starts a new cell, so the flags gathered for the one before are
    // stored first.
    if (c % per_cell == 0) {
      SetCellFromFlags(c, has_free, has_used);
      has_free = has_used = false;
    }
    // A cluster without an entry in the FAT counts as free.
    uint32_t entry = fat && c < fat->entry.size() ? fat->Get(c) : 0;
    if (entry == 0)
      has_free = true;
    else
      has_used = true;
  }
  // The loop never closes the last cell, so the first cluster number of the cell after it is
  // passed here, whether or not that cluster exists.
  SetCellFromFlags((highest / per_cell + 1) * per_cell, has_free, has_used);
}

void DriveMap::BuildCellsFromFat(engine::Volume& volume) {
  SetVolume(ViewOf(volume));
  BuildCellsFromFat();
}

void DriveMap::SetClusterCell(uint32_t cluster, int state) {
  StoreAndDraw(CellOfCluster(cluster), state);
}

void DriveMap::DrawCell(int cell, int state) {
  if (cell_count_ == 0 || !surface_ || cell < 0 || cell >= cell_count_) return;
  surface_->BlockCopy(CellX(cell), CellY(cell), BlockPx, BlockPx, PaletteStrip.Bitmap(),
                      PaletteStrip.TileX(state & 15), 0);
}

// Cells in state 0 are skipped and the surface is not cleared, so whatever was drawn there stays.
void DriveMap::RepaintMap() {
  if (cell_count_ == 0 || !surface_) return;
  int last = std::min<int>(static_cast<int>(CellStates.size()), cell_count_);
  for (int k = 0; k < last; ++k)
    if (CellStates[k] != 0) DrawCell(k, CellStates[k]);
}

void DriveMap::PaintRequest(engine::VolumeState& volume_state) {
  if (volume_state.level3_held) {
    // Nothing is painted during the hold; the flag records that a repaint is owed.
    volume_state.PaintDeferred = true;
    return;
  }
  RepaintMap();
}

void DriveMap::Store(int cell, int state) {
  if (InStates(cell)) CellStates[cell] = static_cast<uint8_t>(state & 15);
}

void DriveMap::StoreAndDraw(int cell, int state) {
  if (!InStates(cell)) return;
  Store(cell, state);
  DrawCell(cell, state);
}

// Takes the first cluster after the cell meant, hence the -1. With neither flag set the cell
// becomes Files, as happens for a cell that holds only the missing clusters 0 and 1.
void DriveMap::SetCellFromFlags(uint32_t cluster, bool has_free, bool has_used) {
  int state = !has_free ? CellState::Files : has_used ? CellState::Partial : CellState::Empty;
  StoreAndDraw(CellOfCluster(cluster) - 1, state);
}

// Ranks the states so that a weaker mark does not hide a stronger one. Swap and Empty replace any
// state, Locked gives way to Swap and Excluded, and Excluded gives way to Locked, Lost and Frag.
// Other marks leave all of these but Empty in place.
void DriveMap::MarkClusterCell(uint32_t cluster, int state) {
  int cell = CellOfCluster(cluster);
  if (!InStates(cell)) return;
  int cur = CellStates[cell];
  if (cur == state) return;
  bool store = false;
  if (state == CellState::Swap || state == CellState::Empty) {
    store = true;
  } else if (state == CellState::Locked) {
    store = cur != CellState::Swap && cur != CellState::Excluded;
  } else if (state == CellState::Excluded) {
    store = cur != CellState::Locked && cur != CellState::Lost && cur != CellState::Frag;
  } else if (cur == CellState::Swap || cur == CellState::Locked || cur == CellState::Excluded ||
             cur == CellState::Lost || cur == CellState::Frag) {
    store = false;
  } else if (state > 15) {
    // A state above 15 fills only a Blank cell, and its low four bits are stored: 18 becomes 2.
    store = cur == CellState::Blank;
  } else {
    store = true;
  }
  if (store) StoreAndDraw(cell, state & 15);
}

// With 10 clusters per cell, start 25 and length 20 end at cluster 44, which gives cells 2 to 4.
// An empty run is refused because its end would fall before its start.
bool DriveMap::RunCells(uint32_t start, uint32_t length, int* first, int* last) const {
  if (length == 0) return false;
  uint64_t end = static_cast<uint64_t>(start) + length - 1;
  *first = CellOfCluster(start);
  *last = static_cast<int>(end / static_cast<uint32_t>(ClustersPerCell));
  return true;
}

template <typename Visit>
void DriveMap::ForChainRuns(uint32_t first_cluster, Visit visit) {
  if (!volume_.fat || !volume_.errors) return;
  engine::ChainWalker walker(*volume_.fat, HighestCluster(), *volume_.errors);
  engine::RunList runs;
  walker.GetChainRuns(first_cluster, runs);
  for (uint32_t i = 1; i <= runs.count; ++i) {
    int first, last;
    if (!RunCells(runs.start[i], runs.length[i], &first, &last)) continue;
    for (int k = first; k <= last; ++k) visit(k);
  }
}

void DriveMap::MarkChainCells(uint32_t first_cluster, int state) {
  ForChainRuns(first_cluster, [&](int k) { StoreAndDraw(k, state); });
}

// Follows the chain in the FAT, so it has to run before the chain's entries are freed.
void DriveMap::ClearChainCells(uint32_t first_cluster) {
  ForChainRuns(first_cluster, [&](int k) {
    int cur = StoredState(k);
    if (cur != CellState::Excluded && cur != CellState::Locked && cur != CellState::Frag)
      StoreAndDraw(k, CellState::Empty);
  });
}

namespace {
// Calls visit(cell, first_cell_of_run, last_cell_of_run) for every cell of every run.
template <typename Visit>
void ForRunCells(const DriveMap& map, const std::vector<uint32_t>& lengths,
                 const std::vector<uint32_t>& starts, uint32_t count, Visit visit) {
  size_t size = std::min(lengths.size(), starts.size());
  if (size == 0) return;
  // Index 0 is unused, so size entries hold at most size - 1 runs; a larger count is cut to that.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, size - 1));
  uint32_t per_cell = static_cast<uint32_t>(map.ClustersPerCell);
  for (uint32_t i = 1; i <= n; ++i) {
    if (lengths[i] == 0) continue;
    int first = static_cast<int>(starts[i] / per_cell);
    int last = static_cast<int>((static_cast<uint64_t>(starts[i]) + lengths[i] - 1) / per_cell);
    for (int k = first; k <= last; ++k) visit(k, first, last);
  }
}
}  // namespace

// Draws without storing, which is what lets RestoreRuns bring the old picture back.
void DriveMap::HighlightRuns(const std::vector<uint32_t>& lengths,
                             const std::vector<uint32_t>& starts, uint32_t count, int state) {
  ForRunCells(*this, lengths, starts, count, [&](int k, int, int) { DrawCell(k, state); });
}

void DriveMap::RestoreRuns(const std::vector<uint32_t>& lengths,
                           const std::vector<uint32_t>& starts, uint32_t count) {
  ForRunCells(*this, lengths, starts, count, [&](int k, int, int) {
    if (InStates(k) && CellStates[k] != CellState::Blank) DrawCell(k, CellStates[k]);
  });
}

// Draws only cells lying wholly below limit: with 10 clusters per cell and limit 25, cells 0 and 1
// qualify, but not cell 2 with clusters 20 to 29. The stored states stay.
void DriveMap::DrawCellsBelow(uint32_t limit, int stored, int drawn) {
  // Cell k holds the clusters k * ClustersPerCell .. (k + 1) * ClustersPerCell - 1.
  const uint32_t below = limit / static_cast<uint32_t>(ClustersPerCell);
  const uint32_t end = std::min<uint32_t>(below, static_cast<uint32_t>(CellStates.size()));
  for (uint32_t k = 0; k < end; ++k)
    if (CellStates[k] == stored) DrawCell(static_cast<int>(k), drawn);
}

// Updates the cells that moved data has left. The free run list must already contain the vacated
// clusters, since CellAllFree reads it. Inner cells of a run were covered entirely and become
// Empty unchecked; the first and last may hold other data and are looked up.
void DriveMap::VacateRuns(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& starts,
                          uint32_t count) {
  bool first_of_call = true;
  ForRunCells(*this, lengths, starts, count, [&](int k, int first, int last) {
    if (!InStates(k)) return;
    int cur = CellStates[k];
    int state = cur;
    if (cur == CellState::Swap || cur == CellState::Locked || cur == CellState::Excluded ||
        cur == CellState::Lost) {
      // kept
    } else if (cur == CellState::Frag) {
      // The old head of the moved file stops being shown as fragmented.
      if (first_of_call) state = CellAllFree(k) ? CellState::Empty : CellState::Partial;
    } else if (k != first && k != last) {
      state = CellState::Empty;
    } else {
      state = CellAllFree(k) ? CellState::Empty : CellState::Partial;
    }
    first_of_call = false;
    StoreAndDraw(k, state);
  });
}

// Only Partial and Empty cells change state. The last cell of a run stays or becomes Partial if
// CellHasFree still finds room there, so the free run list must already be without the filled
// clusters. Redrawing unchanged cells also removes a highlight.
void DriveMap::FillRuns(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& starts,
                        uint32_t count) {
  ForRunCells(*this, lengths, starts, count, [&](int k, int, int last) {
    if (!InStates(k)) return;
    int cur = CellStates[k];
    if (cur == CellState::Partial || cur == CellState::Empty) {
      int state = (k == last && CellHasFree(k)) ? CellState::Partial : CellState::Files;
      if (state != cur) Store(k, state);
    }
    if (CellStates[k] != CellState::Blank) DrawCell(k, CellStates[k]);
  });
}

namespace {
// The last run (1..count) that starts before `cluster`, or run 1.
uint32_t FindRunBefore(const engine::FreeRunList& runs, uint32_t count, uint32_t cluster) {
  // A binary search, so the runs must be sorted by start. For starts 5, 20 and 50 and cluster 20
  // it returns run 1, because a run starting at the cluster itself does not count.
  uint32_t lo = 1, hi = count, found = 1;
  while (lo <= hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (runs.start[mid] < cluster) {
      found = mid;
      lo = mid + 1;
    } else {
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  return found;
}

uint32_t UsableRuns(const engine::FreeRunList& runs) {
  size_t size = std::min(runs.start.size(), runs.length.size());
  if (size == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(runs.count, size - 1));
}
}  // namespace

// A single free run must cover the cell, so adjoining runs have to be merged beforehand. With 10
// clusters per cell, cell 3 spans 30 to 39, and a run of 15 from 25 covers it. The bounds are cut
// to existing clusters, so that the volume's last cell can pass too.
bool DriveMap::CellAllFree(int cell) const {
  if (!volume_.free_runs || cell < 0) return false;
  const engine::FreeRunList& runs = *volume_.free_runs;
  uint32_t n = UsableRuns(runs);
  if (n == 0) return false;
  uint64_t per_cell = static_cast<uint32_t>(ClustersPerCell);
  uint64_t first = std::max<uint64_t>(cell * per_cell, 2);
  uint64_t end = std::min<uint64_t>((cell + 1) * per_cell, uint64_t{HighestCluster()} + 1);
  for (uint32_t i = FindRunBefore(runs, n, static_cast<uint32_t>(first)); i <= n; ++i) {
    if (runs.start[i] > first) return false;
    if (uint64_t{runs.start[i]} + runs.length[i] >= end) return true;
  }
  return false;
}

bool DriveMap::CellHasFree(int cell) const {
  if (!volume_.free_runs || cell < 0) return false;
  const engine::FreeRunList& runs = *volume_.free_runs;
  uint32_t n = UsableRuns(runs);
  // The trailing free area of the volume does not count.
  if (n > 0 && uint64_t{runs.start[n]} + runs.length[n] > HighestCluster()) --n;
  if (n == 0) return false;
  uint64_t per_cell = static_cast<uint32_t>(ClustersPerCell);
  uint64_t first = std::max<uint64_t>(cell * per_cell, 2);
  uint64_t end = (cell + 1) * per_cell;
  // The scan starts one run early, since a run beginning before the cell may reach into it.
  for (uint32_t i = FindRunBefore(runs, n, static_cast<uint32_t>(first)); i <= n; ++i) {
    if (runs.length[i] == 0) continue;
    if (runs.start[i] >= end) return false;
    if (uint64_t{runs.start[i]} + runs.length[i] > first) return true;
  }
  return false;
}

}  // namespace sorbek::map
