#include "ui/map/drive_map.h"

#include <gtest/gtest.h>

#include "engine/disk/disk_access.h"
#include "tests/testkit/memory_device.h"

namespace sorbek::map {
namespace {

constexpr Colour kBackground = Rgb(1, 2, 3);

// The colour of a pixel; outside the picture a value no pixel holds.
Colour PixelOf(const MapSurface& surface, int x, int y) {
  return surface.Picture().Pixel(x, y).value_or(0xFF000000u);
}

// A volume held in memory: its FAT and the free runs derived from it.
struct MemoryVolume {
  engine::VolumeGeometry geometry;
  engine::FatTable fat;
  engine::FreeRunList free_runs;
  engine::ErrorState errors;

  explicit MemoryVolume(uint32_t clusters) {
    geometry.cluster_count = clusters;
    geometry.highest_cluster = clusters + 1;
    fat.entry.assign(clusters + 2, 0);
    fat.entry[0] = 0x0FFFFFF8;
    fat.entry[1] = 0x0FFFFFFF;
  }
  // Clusters first..first+count-1 as one chain.
  void Chain(uint32_t first, uint32_t count) {
    for (uint32_t c = first; c < first + count; ++c)
      fat.entry[c] = c + 1 < first + count ? c + 1 : engine::kFatEnd;
  }
  void Free(uint32_t first, uint32_t count) {
    for (uint32_t c = first; c < first + count; ++c) fat.entry[c] = 0;
  }
  void RebuildFreeRuns() {
    free_runs = engine::FreeRunList();
    uint32_t highest = geometry.highest_cluster;
    for (uint32_t c = 2; c <= highest; ++c) {
      if (fat.entry[c] != 0) continue;
      if (free_runs.count > 0 &&
          free_runs.start[free_runs.count] + free_runs.length[free_runs.count] == c) {
        ++free_runs.length[free_runs.count];
      } else {
        free_runs.start.push_back(c);
        free_runs.length.push_back(1);
        ++free_runs.count;
      }
    }
  }
  MapVolume View() { return MapVolume{&geometry, &fat, &free_runs, &errors}; }
};

// A map on a raster sized for `columns` x `rows` cells of the default 4-pixel blocks.
struct MapOnRaster {
  RasterSurface surface;
  DriveMap map;
  MapOnRaster(int columns, int rows, int map_type = 0)
      : surface(4 + columns * (map_type == 1 ? 4 : 5), 18 + rows * (map_type == 1 ? 4 : 5),
                kBackground) {
    map.SetSurface(&surface);
    map.SetTwipsPerPixel(15);
    map.UpdateCellPitch(map_type);
    map.SetMapScale();
  }
  // The colour of the checkerboard pixel (i, j) of a cell's square on the picture.
  Colour At(int cell, int i = 0, int j = 0) const {
    return PixelOf(surface, map.CellX(cell) + i, map.CellY(cell) + j);
  }
  // True when the whole square of the cell shows the tile of `state`.
  bool Shows(int cell, int state) const {
    auto [a, b] = CellColours(state, map.LowColourMode);
    for (int j = 0; j < map.BlockPx; ++j)
      for (int i = 0; i < map.BlockPx; ++i)
        if (At(cell, i, j) != (((i + j) & 1) ? a : b)) return false;
    return true;
  }
};

TEST(DriveMapGeometry, GridFromPictureSize) {
  struct Case {
    int width, height, twips, map_type;
    int block, pitch, columns, rows, cells, left;
  } cases[] = {
      {400, 300, 15, 0, 4, 5, 79, 56, 4424, 0},       // Boxes at 96 dpi
      {400, 300, 15, 1, 4, 4, 99, 70, 6930, 0},       // Continuous
      {407, 300, 12, 0, 5, 6, 67, 47, 3149, 0},       // 5-pixel blocks at 12 twips
      {411, 300, 15, 0, 4, 5, 81, 56, 4536, 1},       // margin centres the grid
      {2000, 2000, 15, 0, 4, 5, 399, 396, 32500, 0},  // capped
      {8, 300, 15, 0, 4, 5, 0, 56, 0, 2},             // narrower than one pitch: no map
      {400, 22, 15, 0, 4, 5, 79, 0, 0, 0},            // lower than one pitch: no map
      {2, 10, 15, 0, 4, 5, 0, 0, 0, 0},               // smaller than the margins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " twips " << c.twips);
    RasterSurface surface(c.width, c.height, kBackground);
    DriveMap map;
    map.SetSurface(&surface);
    map.SetTwipsPerPixel(c.twips);
    map.UpdateCellPitch(c.map_type);
    map.SetMapScale();
    EXPECT_EQ(map.BlockPx, c.block);
    EXPECT_EQ(map.CellPitch, c.pitch);
    EXPECT_EQ(map.Columns(), c.columns);
    EXPECT_EQ(map.Rows(), c.rows);
    EXPECT_EQ(map.CellCount(), c.cells);
    EXPECT_EQ(map.LeftMargin(), c.left);
  }
}

TEST(DriveMapGeometry, CellPositionsAndDrawnColours) {
  MapOnRaster m(10, 4);
  MemoryVolume v(30);  // fewer clusters than cells: one cluster per cell
  v.Chain(2, 5);       // cells 2..6 used
  v.Chain(10, 1);      // cell 10
  v.RebuildFreeRuns();
  m.map.SetVolume(v.View());
  m.map.BuildCellsFromFat();
  ASSERT_EQ(m.map.ClustersPerCell, 1);
  EXPECT_EQ(m.map.CellX(13), 3 * 5);
  EXPECT_EQ(m.map.CellY(13), 5 + 15);
  EXPECT_TRUE(m.Shows(0, CellState::Files));  // clusters 0 and 1 do not exist
  EXPECT_TRUE(m.Shows(1, CellState::Files));
  for (int k = 2; k <= 6; ++k) EXPECT_TRUE(m.Shows(k, CellState::Files)) << k;
  EXPECT_TRUE(m.Shows(7, CellState::Empty));
  EXPECT_TRUE(m.Shows(10, CellState::Files));
  EXPECT_TRUE(m.Shows(31, CellState::Empty));  // highest cluster
  EXPECT_EQ(m.At(7), Rgb(255, 255, 255));
  EXPECT_EQ(m.At(2), Rgb(0, 0, 255));
  // The one-pixel gap between cells and the cells beyond the volume keep the background.
  EXPECT_EQ(PixelOf(m.surface, m.map.CellX(2) + 4, m.map.CellY(2)), kBackground);
  EXPECT_EQ(m.At(32), kBackground);
  EXPECT_EQ(PixelOf(m.surface, 0, 0), kBackground);
}

TEST(DriveMapBuild, LastCellColouredFromItsOwnClusters) {
  // 20 clusters on 4 cells: 6 clusters a cell, the last cell holds clusters 18..21.
  MapOnRaster m(2, 2);
  MemoryVolume v(20);
  v.Chain(2, 4);   // cell 0 (2..5) all used
  v.Chain(6, 3);   // cell 1 (6..11) half used
  v.Chain(19, 1);  // cell 3 (18..21) partly used
  m.map.SetVolume(v.View());
  m.map.BuildCellsFromFat();
  ASSERT_EQ(m.map.ClustersPerCell, 6);
  EXPECT_EQ(m.map.StoredState(0), CellState::Files);
  EXPECT_EQ(m.map.StoredState(1), CellState::Partial);
  EXPECT_EQ(m.map.StoredState(2), CellState::Empty);
  EXPECT_EQ(m.map.StoredState(3), CellState::Partial);
  EXPECT_TRUE(m.Shows(3, CellState::Partial));

  v.Free(19, 1);
  v.Chain(21, 1);  // only the highest cluster used
  m.map.BuildCellsFromFat();
  EXPECT_EQ(m.map.StoredState(3), CellState::Partial);
  v.Free(21, 1);
  m.map.BuildCellsFromFat();
  EXPECT_EQ(m.map.StoredState(3), CellState::Empty);
}

TEST(DriveMapBuild, EveryClusterFallsOnAVisibleCell) {
  // 9 clusters on 10 cells would put the highest cluster (10) on cell 10, off the grid.
  MapOnRaster m(5, 2);
  MemoryVolume v(9);
  v.Chain(9, 2);
  m.map.SetVolume(v.View());
  m.map.BuildCellsFromFat();
  EXPECT_LT(m.map.CellOfCluster(v.geometry.highest_cluster), m.map.CellCount());
  EXPECT_TRUE(m.Shows(m.map.CellOfCluster(10), CellState::Files));
}

TEST(DriveMapBuild, NoMapWhenThePictureHoldsNoCell) {
  RasterSurface surface(3, 3, kBackground);
  DriveMap map;
  map.SetSurface(&surface);
  map.SetMapScale();
  MemoryVolume v(100);
  map.SetVolume(v.View());
  map.BuildCellsFromFat();  // no division by the zero cell count
  map.MarkClusterCell(50, CellState::Lost);
  map.RepaintMap();
  for (Colour p : surface.Picture().Pixels()) EXPECT_EQ(p, kBackground);
}

// A map of 40 clusters, four to a cell (cells 0..10), with the stored states set directly.
struct CellFixture : testing::Test {
  MapOnRaster m{10, 3};
  MemoryVolume v{100};
  void SetUp() override {
    m.map.SetVolume(v.View());
    m.map.BuildCellsFromFat();
    ASSERT_EQ(m.map.ClustersPerCell, 4);
  }
  void Set(int cell, int state) {
    m.map.CellStates[cell] = static_cast<uint8_t>(state);
    m.map.DrawCell(cell, state);
  }
  int State(int cell) const { return m.map.StoredState(cell); }
};

TEST_F(CellFixture, MarkClusterCellPrecedence) {
  using S = CellState;
  struct Case {
    int cur, state, expected;
  } cases[] = {
      {S::Swap, S::Locked, S::Swap},       {S::Excluded, S::Locked, S::Excluded},
      {S::Files, S::Locked, S::Locked},    {S::Frag, S::Locked, S::Locked},
      {S::Frag, S::Excluded, S::Frag},     {S::Locked, S::Excluded, S::Locked},
      {S::Lost, S::Excluded, S::Lost},     {S::Files, S::Excluded, S::Excluded},
      {S::Frag, S::Empty, S::Empty},       {S::Locked, S::Swap, S::Swap},
      {S::Frag, S::Lost, S::Frag},         {S::Excluded, S::Frag, S::Excluded},
      {S::Files, S::Lost, S::Lost},        {S::Partial, S::Frag, S::Frag},
      {S::Blank, 16 + S::Files, S::Files}, {S::Partial, 16 + S::Files, S::Partial},
      {S::Empty, 16 + S::Files, S::Empty}, {S::Lost, 16 + S::Files, S::Lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cur " << c.cur << " state " << c.state);
    Set(5, c.cur);
    m.map.MarkClusterCell(5 * 4 + 2, c.state);
    EXPECT_EQ(State(5), c.expected);
    EXPECT_TRUE(m.Shows(5, c.expected));
  }
  m.map.MarkClusterCell(4 * 1000, S::Lost);  // beyond the cells: ignored
}

TEST_F(CellFixture, VacateRuns) {
  using S = CellState;
  // Clusters 9 and 10 left; 8 and 11 still used: the one cell keeps used clusters.
  v.Chain(8, 4);
  v.Free(9, 2);
  v.RebuildFreeRuns();
  Set(2, S::Files);
  m.map.VacateRuns({0, 2}, {0, 9}, 1);
  EXPECT_EQ(State(2), S::Partial);
  EXPECT_TRUE(m.Shows(2, S::Partial));

  // A long run 10..29 over cells 2..7: the interior becomes Empty without consulting the
  // free runs (here not yet brought up to date), the end cells follow the free runs,
  // marked cells keep their state.
  v.Chain(2, 40);
  v.RebuildFreeRuns();
  for (int k = 2; k <= 7; ++k) Set(k, S::Files);
  Set(4, S::Locked);
  Set(5, S::Frag);
  m.map.VacateRuns({0, 20}, {0, 10}, 1);
  int expected[] = {S::Partial, S::Empty, S::Locked, S::Frag, S::Empty, S::Partial};
  for (int k = 2; k <= 7; ++k) {
    EXPECT_EQ(State(k), expected[k - 2]) << "cell " << k;
    EXPECT_TRUE(m.Shows(k, expected[k - 2])) << "cell " << k;
  }

  // The file's old head shows Frag: only the first cell of the call gives it up.
  Set(2, S::Frag);
  Set(6, S::Frag);
  m.map.VacateRuns({0, 2, 2}, {0, 10, 24}, 2);
  EXPECT_EQ(State(2), S::Partial);  // 8, 9 still used
  EXPECT_EQ(State(6), S::Frag);

  // A whole cell freed: the first cell of a run becomes Empty when one run covers it.
  v.Free(32, 8);
  v.RebuildFreeRuns();
  Set(8, S::Frag);
  m.map.VacateRuns({0, 4}, {0, 32}, 1);
  EXPECT_EQ(State(8), S::Empty);
}

TEST_F(CellFixture, FillRuns) {
  using S = CellState;
  // A file arrived at 10..14 (cells 2 and 3); cluster 15 is a free hole, not the tail.
  v.Chain(2, 40);
  v.Free(15, 1);
  v.Free(50, 52);  // the trailing free area
  v.RebuildFreeRuns();
  Set(2, S::Partial);
  Set(3, S::Empty);
  m.map.FillRuns({0, 5}, {0, 10}, 1);
  EXPECT_EQ(State(2), S::Files);
  EXPECT_EQ(State(3), S::Partial);
  EXPECT_TRUE(m.Shows(3, S::Partial));

  // Ending mid-cell beside the trailing free area gives Files.
  v.Free(42, 60);
  v.RebuildFreeRuns();
  Set(10, S::Empty);
  m.map.FillRuns({0, 2}, {0, 40}, 1);
  EXPECT_EQ(State(10), S::Files);

  // Other states stay; a run ending on a cell with no free cluster gives Files.
  Set(5, S::Lost);
  Set(6, S::Empty);
  m.map.FillRuns({0, 8}, {0, 20}, 1);
  EXPECT_EQ(State(5), S::Lost);
  EXPECT_EQ(State(6), S::Files);
}

TEST_F(CellFixture, FreeRunTests) {
  v.Chain(2, 40);
  v.Free(8, 4);    // cell 2 whole
  v.Free(13, 5);   // 13..17: cell 3 partly, cell 4 partly
  v.Free(60, 42);  // trailing area from cell 15 to the end
  v.RebuildFreeRuns();
  EXPECT_TRUE(m.map.CellAllFree(2));
  EXPECT_FALSE(m.map.CellAllFree(3));
  EXPECT_FALSE(m.map.CellAllFree(1));
  EXPECT_TRUE(m.map.CellAllFree(15));
  EXPECT_TRUE(m.map.CellAllFree(25));  // the last cell, limited to the highest cluster
  EXPECT_TRUE(m.map.CellHasFree(2));
  EXPECT_TRUE(m.map.CellHasFree(3));
  EXPECT_TRUE(m.map.CellHasFree(4));
  EXPECT_FALSE(m.map.CellHasFree(5));
  EXPECT_FALSE(m.map.CellHasFree(0));
  EXPECT_FALSE(m.map.CellHasFree(15));  // only the trailing free area
}

TEST_F(CellFixture, HighlightDrawsWithoutStoringAndRestoreRedraws) {
  using S = CellState;
  Set(3, S::Files);
  Set(4, S::Frag);
  engine::RunList runs;
  runs.start = {0, 12};
  runs.length = {0, 8};
  runs.count = 1;
  m.map.HighlightRuns(runs, S::Moving);
  EXPECT_TRUE(m.Shows(3, S::Moving));
  EXPECT_TRUE(m.Shows(4, S::Moving));
  EXPECT_EQ(State(3), S::Files);
  m.map.RepaintMap();  // a repaint mid-move shows the stored states
  EXPECT_TRUE(m.Shows(4, S::Frag));
  m.map.HighlightRuns(runs, S::To);
  m.map.RestoreRuns(runs);
  EXPECT_TRUE(m.Shows(3, S::Files));
  EXPECT_TRUE(m.Shows(4, S::Frag));
}

// Partly used cells wholly below a limit drawn as empty: only the picture changes; the cell
// that holds the limit, other states and the cells beyond keep their look, and a repaint
// shows the stored states again.
TEST_F(CellFixture, DrawCellsBelowChangesThePictureOnly) {
  using S = CellState;
  const int before[] = {S::Files,   S::Partial, S::Partial, S::Locked,
                        S::Partial, S::Empty,   S::Partial, S::Partial};
  for (int k = 0; k < 8; ++k) Set(k, before[k]);
  // Limit 22: cells 0..4 (clusters up to 19) lie below it; cell 5 holds clusters 20..23.
  Set(5, S::Partial);
  m.map.DrawCellsBelow(22, S::Partial, S::Empty);
  const int drawn[] = {S::Files, S::Empty,   S::Empty,   S::Locked,
                       S::Empty, S::Partial, S::Partial, S::Partial};
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(m.Shows(k, drawn[k])) << "cell " << k;
    EXPECT_EQ(State(k), k == 5 ? int(S::Partial) : before[k]) << "cell " << k;
  }
  m.map.RepaintMap();
  EXPECT_TRUE(m.Shows(1, S::Partial));
  EXPECT_TRUE(m.Shows(4, S::Partial));
  // A limit beyond the last cell stops at the cells there are.
  m.map.DrawCellsBelow(4 * 1000, S::Partial, S::Empty);
  EXPECT_TRUE(m.Shows(7, S::Empty));
  EXPECT_EQ(State(7), S::Partial);
}

TEST_F(CellFixture, ChainCells) {
  using S = CellState;
  // A chain 20..23 -> 40..47 -> 12: cells 5, 10, 11, 3.
  v.Chain(20, 4);
  v.Chain(40, 8);
  v.Chain(12, 1);
  v.fat.entry[23] = 40;
  v.fat.entry[47] = 12;
  Set(10, S::Frag);
  m.map.MarkChainCells(20, S::Swap);
  for (int k : {3, 5, 10, 11}) EXPECT_EQ(State(k), S::Swap) << k;
  EXPECT_TRUE(m.Shows(10, S::Swap));
  EXPECT_EQ(State(4), S::Empty);

  Set(5, S::Locked);
  Set(10, S::Frag);
  m.map.ClearChainCells(20);
  EXPECT_EQ(State(3), S::Empty);
  EXPECT_EQ(State(5), S::Locked);
  EXPECT_EQ(State(10), S::Frag);
  EXPECT_EQ(State(11), S::Empty);
  EXPECT_FALSE(v.errors.abort);
}

TEST(DriveMapPalette, LowColourTilesAreCheckerboards) {
  MapOnRaster m(4, 1);
  m.map.SetColourDepth(8);
  ASSERT_TRUE(m.map.LowColourMode);
  m.map.DrawCell(1, CellState::Partial);
  m.map.DrawCell(2, CellState::Lost);
  EXPECT_EQ(m.At(1, 0, 0), Rgb(255, 255, 255));  // even: colour B
  EXPECT_EQ(m.At(1, 1, 0), Rgb(0, 0, 255));      // odd: colour A
  EXPECT_EQ(m.At(2, 0, 1), Rgb(255, 0, 0));
  EXPECT_EQ(m.At(2, 1, 1), Rgb(128, 128, 0));
  m.map.SetColourDepth(16);
  m.map.DrawCell(1, CellState::Partial);
  EXPECT_EQ(m.At(1, 0, 0), Rgb(128, 128, 255));
  EXPECT_EQ(m.At(1, 1, 0), Rgb(128, 128, 255));
}

TEST(DriveMapPalette, LargeBlocksGetLargeTiles) {
  RasterSurface surface(100, 100, kBackground);
  DriveMap map;
  map.SetSurface(&surface);
  map.SetTwipsPerPixel(7);  // 8-pixel blocks on a fine screen
  map.UpdateCellPitch(0);
  map.SetMapScale();
  ASSERT_EQ(map.BlockPx, 8);
  map.DrawCell(0, CellState::Frag);
  map.DrawCell(1, CellState::Empty);
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(PixelOf(surface, map.CellX(0) + i, map.CellY(0) + j), Rgb(255, 0, 0));
      EXPECT_EQ(PixelOf(surface, map.CellX(1) + i, map.CellY(1) + j), Rgb(255, 255, 255));
    }
}

// The paint request while the write lock is held waits for the lock's release.
class MapHost : public engine::DiskHost {
 public:
  explicit MapHost(DriveMap& map) : map_(map) {}
  platform::Clock& GetClock() override { return clock_; }
  void RepaintMap() override { map_.RepaintMap(); }

 private:
  DriveMap& map_;
  platform::ManualClock clock_;
};

TEST(DriveMapPaint, RepaintDeferredWhileTheWriteLockIsHeld) {
  MapOnRaster m(4, 1);
  m.map.CellStates.assign(4, CellState::Frag);
  testkit::MemoryDevice device{std::vector<uint8_t>(512 * 64)};
  engine::ErrorState err;
  MapHost host(m.map);
  engine::DiskAccess disk(err, host, 0x10000);
  disk.SetDevice(&device, "C:");
  disk.SetBytesPerSector(512);
  ASSERT_TRUE(disk.EnsureWriteAccess());
  ASSERT_TRUE(disk.State().level3_held);
  m.map.PaintRequest(disk.State());
  EXPECT_TRUE(disk.State().PaintDeferred);
  EXPECT_EQ(m.At(2), kBackground);
  disk.ReleaseWriteLock();
  EXPECT_FALSE(disk.State().PaintDeferred);
  EXPECT_TRUE(m.Shows(2, CellState::Frag));
  disk.ReleaseVolume();
}

}  // namespace
}  // namespace sorbek::map
