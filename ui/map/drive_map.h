#pragma once
#include <cstdint>
#include <vector>

#include "engine/disk/chains.h"
#include "engine/disk/disk_access.h"
#include "engine/disk/error_state.h"
#include "engine/disk/volume.h"
#include "ui/map/palette.h"
#include "ui/map/surface.h"

namespace sorbek::map {

// What the map reads of the volume in work. The pointers stay owned by the caller.
struct MapVolume {
  const engine::VolumeGeometry* geometry = nullptr;  // cluster count, highest cluster
  const engine::FatTable* fat = nullptr;
  const engine::FreeRunList* free_runs = nullptr;  // sorted by start, kept current by moves
  engine::ErrorState* errors = nullptr;            // chain walks record damage here
};
MapVolume ViewOf(engine::Volume& volume);

// The grid of coloured cells that shows the drive: one stored state per cell, each cell
// standing for `ClustersPerCell` consecutive clusters and drawn by one block copy from the
// palette strip. Display only: no decision of the engine reads a cell back.
class DriveMap : public engine::MapCells {
 public:
  static constexpr int MaxCells = 32500;
  static constexpr int TopMargin = 15;

  DriveMap();

  // --- set-up -------------------------------------------------------------------------
  // The picture the map draws on (a picture box or a raster); nullptr draws nothing.
  void SetSurface(MapSurface* surface) { surface_ = surface; }
  MapSurface* Surface() const { return surface_; }
  void SetVolume(const MapVolume& volume) { volume_ = volume; }
  const MapVolume& Volume() const { return volume_; }
  // From the screen: BlockPx = 60 / horizontal twips per pixel (4 at 15, 5 at 12).
  void SetTwipsPerPixel(int twips_per_pixel);
  // Bits per pixel x planes of the screen; 8 or fewer is LowColourMode.
  void SetColourDepth(int bits_times_planes);
  // CellPitch from BlockPx and the MapType option (0 "Boxes", 1 "Continuous").
  void UpdateCellPitch(int map_type);

  // --- grid and building --------------------------------------------------------------
  // Computes the grid from the picture size and clears the picture.
  void SetMapScale();
  // The first picture of the map, from the in-memory FAT.
  void BuildCellsFromFat();
  // The same, after taking the volume's view.
  void BuildCellsFromFat(engine::Volume& volume) override;
  // Forgets the cells (another drive, a reset display): one blank cell.
  void ResetCells();

  // --- drawing ------------------------------------------------------------------------
  void DrawCell(int cell, int state);
  void RepaintMap();
  // The picture's paint event: deferred while the write lock is held; the disk layer
  // repaints when it releases the lock.
  void PaintRequest(engine::VolumeState& volume_state);

  // --- cell operations ----------------------------------------------------------------
  void SetCellFromFlags(uint32_t cluster, bool has_free, bool has_used);
  // Applies the precedence of the stored states; state + CellState::OnlyIfBlank stores
  // only into a blank cell.
  void MarkClusterCell(uint32_t cluster, int state) override;
  void SetClusterCell(uint32_t cluster, int state) override;
  void MarkChainCells(uint32_t first_cluster, int state) override;
  void ClearChainCells(uint32_t first_cluster) override;
  // Runs as parallel arrays indexed from 1 to `count` (element 0 unused).
  void HighlightRuns(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& starts,
                     uint32_t count, int state);
  void RestoreRuns(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& starts,
                   uint32_t count);
  // After a file left these runs / arrived in them.
  void VacateRuns(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& starts,
                  uint32_t count);
  void FillRuns(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& starts,
                uint32_t count);
  void HighlightRuns(const engine::RunList& runs, int state) override {
    HighlightRuns(runs.length, runs.start, runs.count, state);
  }
  void RestoreRuns(const engine::RunList& runs) override {
    RestoreRuns(runs.length, runs.start, runs.count);
  }
  void VacateRuns(const engine::RunList& runs) override {
    VacateRuns(runs.length, runs.start, runs.count);
  }
  void FillRuns(const engine::RunList& runs) override {
    FillRuns(runs.length, runs.start, runs.count);
  }
  void DrawCellsBelow(uint32_t limit, int stored, int drawn) override;
  // Tests against the free-run list: one free run covers the whole cell / the cell holds a
  // free cluster outside the volume's trailing free area.
  bool CellAllFree(int cell) const;
  bool CellHasFree(int cell) const;

  // --- geometry read-out --------------------------------------------------------------
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int CellCount() const { return cell_count_; }
  int LeftMargin() const { return left_margin_; }
  int CellX(int cell) const { return (cell % columns_) * CellPitch + left_margin_; }
  int CellY(int cell) const { return (cell / columns_) * CellPitch + TopMargin; }
  int CellOfCluster(uint32_t cluster) const {
    return static_cast<int>(cluster / static_cast<uint32_t>(ClustersPerCell));
  }
  int StoredState(int cell) const {
    return cell >= 0 && static_cast<size_t>(cell) < CellStates.size() ? CellStates[cell] : 0;
  }

  // The fields of the map.
  int BlockPx = 4;
  int CellPitch = 5;
  int ClustersPerCell = 1;
  std::vector<uint8_t> CellStates;
  TileStrip PaletteStrip;
  bool LowColourMode = false;

 private:
  void Store(int cell, int state);
  void StoreAndDraw(int cell, int state);
  bool InStates(int cell) const {
    return cell >= 0 && static_cast<size_t>(cell) < CellStates.size();
  }
  uint32_t HighestCluster() const;
  // First and last cell of a run; false for an empty run.
  bool RunCells(uint32_t start, uint32_t length, int* first, int* last) const;
  template <typename Visit>
  void ForChainRuns(uint32_t first_cluster, Visit visit);

  MapSurface* surface_ = nullptr;
  MapVolume volume_;
  int map_type_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  int cell_count_ = 0;
  int left_margin_ = 0;
};

}  // namespace sorbek::map
