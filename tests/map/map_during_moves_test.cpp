// The map as the user watches a defrag: every move shows its source cells as Moving and its
// destination as To at the moment the mover asks for the map to be shown, the highlight
// never stays behind, and no move redraws the whole map.
#include <gtest/gtest.h>

#include <set>

#include "engine/optimizer/file_system_host.h"
#include "tests/optimizer/defrag_fixture.h"
#include "ui/map/drive_map.h"

namespace sorbek::testkit {
namespace {

using map::CellState;

// A raster that counts the cells drawn on it.
class CountingSurface : public map::RasterSurface {
 public:
  using RasterSurface::RasterSurface;
  void BlockCopy(int dx, int dy, int w, int h, const map::RasterPicture& src, int sx,
                 int sy) override {
    ++draws;
    RasterSurface::BlockCopy(dx, dy, w, h, src, sx, sy);
  }
  int draws = 0;
};

// Looks at the picture each time the mover asks for it to be shown.
class WatchingHost : public engine::FileSystemOptimizerHost {
 public:
  WatchingHost(platform::FileSystem& fs, map::DriveMap& map, CountingSurface& surface)
      : FileSystemOptimizerHost(fs), map_(map), surface_(surface) {}

  void ShowMapNow() override {
    std::set<map::Colour> shown;
    for (int k = 0; k < map_.CellCount(); ++k)
      shown.insert(*surface_.Picture().Pixel(map_.CellX(k), map_.CellY(k)));
    const bool moving = shown.count(map::CellColours(CellState::Moving, false).first) > 0;
    const bool to = shown.count(map::CellColours(CellState::To, false).first) > 0;
    if (moving && to) ++shows_with_move;
    if (!moving && !to) ++shows_without_move;
    // The drawing before the first move is the map being built.
    if (shows > 0)
      most_draws_between_shows =
          std::max(most_draws_between_shows, surface_.draws - draws_at_last_);
    draws_at_last_ = surface_.draws;
    ++shows;
  }

  int shows = 0;
  int shows_with_move = 0;
  int shows_without_move = 0;
  int most_draws_between_shows = 0;

 private:
  map::DriveMap& map_;
  CountingSurface& surface_;
  int draws_at_last_ = 0;
};

TEST(MapDuringMoves, EachMoveIsSeenTravellingAndOnlyItsCellsAreDrawn) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeFat(img, 16, 16384, 4);
  Contents c;
  const size_t cluster = 4 * 512;
  for (int i = 0; i < 40; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", cluster * 3, i);
  for (int i = 0; i < 40; i += 2) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  for (int i = 0; i < 6; ++i)
    Put(img, c, "::/BIG" + std::to_string(i) + ".BIN", cluster * 9, 50 + i);

  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  CountingSurface surface(400, 200, map::Rgb(1, 2, 3));
  map::DriveMap map;
  map.SetSurface(&surface);
  map.SetTwipsPerPixel(15);
  map.UpdateCellPitch(0);
  map.SetMapScale();
  map.PaletteStrip.PaintAll(false);
  WatchingHost host(*run.fs, map, surface);
  run.optimizer =
      std::make_unique<engine::Optimizer>(*run.volume, *run.analysis, run.program, host);
  run.sequence->SetDefragStep(run.optimizer.get());
  run.analysis->SetMap(&map);
  run.optimizer->SetMap(&map);

  ASSERT_TRUE(run.Run()) << run.err.message;
  ASSERT_GT(run.optimizer->moved_files, 3);
  // Each move is shown twice: travelling, then arrived.
  EXPECT_GE(host.shows_with_move, run.optimizer->moved_files);
  EXPECT_GE(host.shows_without_move, run.optimizer->moved_files);
  // A move draws its own cells, far fewer than the whole map.
  EXPECT_LT(host.most_draws_between_shows, map.CellCount() / 4);
  EXPECT_EQ(CompareContents(img, c), "");
}

}  // namespace
}  // namespace sorbek::testkit
