// A file made contiguous in place, piece by piece, because its old copy and a new one do
// not both fit: every write of the run is recorded, and the volumes a power cut could leave
// at any moment are rebuilt, checked with fsck.fat (nothing worse than lost clusters) and
// read back with mtools (every file, the target included, has its old content).
//
// SORBEK_CRASH_POINTS sets the number of cuts (ten times it on FAT12, three times on FAT16;
// default 30), SORBEK_CRASH_SEED the random choices.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/optimizer/contig.h"
#include "tests/contig/contig_fixture.h"
#include "tests/optimizer/crash_replay.h"

namespace sorbek::testkit {
namespace {

// FAT16, one sector per cluster: A0..A3, a large MID.BIN, B0..B39 (10 clusters each), no
// other free space. A3 and every other B are deleted, then TARGET.BIN (120 clusters) is
// written: its first piece in A3's hole, right before MID.BIN (which nothing can take), the
// rest in the B holes. 90 clusters stay free.
Contents MakeSplitLayout(const std::string& img) {
  constexpr size_t kCluster = 512;
  MakeFat(img, 16, 4096, 1);
  Contents c;
  for (int i = 0; i < 4; ++i) Put(img, c, "::/A" + std::to_string(i) + ".BIN", 10 * kCluster, i);
  const auto [used, total] = UsedAndTotal(img);
  Put(img, c, "::/MID.BIN", size_t(total - used - 400) * kCluster, 400);
  for (int i = 0; i < 40; ++i)
    Put(img, c, "::/B" + std::to_string(i) + ".BIN", 10 * kCluster - 3, 100 + i);
  Remove(img, c, "::/A3.BIN");
  for (int i = 1; i < 40; i += 2) Remove(img, c, "::/B" + std::to_string(i) + ".BIN");
  Put(img, c, "::/TARGET.BIN", 120 * kCluster - 100, 600);
  return c;
}

struct CutLayout {
  const char* name;
  HoleLayout holes;    // bits 0: the split layout above
  int cuts_per_point;  // cuts for each of SORBEK_CRASH_POINTS
};

class InPlaceCut : public ::testing::TestWithParam<CutLayout> {};

TEST_P(InPlaceCut, EveryFileWholeWithItsOldContentAtEveryCut) {
  const CutLayout l = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  const Contents c = l.holes.bits ? MakeHoleLayout(img, l.holes) : MakeSplitLayout(img);
  const Counted before = FromMshowfat(img, "::/TARGET.BIN");
  ASSERT_GT(before.extents, 3u);

  DefragRun run;
  std::unique_ptr<RecordingDevice> device;
  run.device_override = [&](platform::Machine& m) -> platform::VolumeDevice* {
    std::string error;
    device = std::make_unique<RecordingDevice>(m.MakeDevice('C', &error));
    return device.get();
  };
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  engine::ContigStep step(*run.volume, *run.analysis, *run.optimizer, *run.fs_host);
  step.targets = {{"C:\\TARGET.BIN", before.first}};
  RecordingStep recorded;
  recorded.inner = &step;
  recorded.device = device.get();
  recorded.image = img;
  run.sequence->SetDefragStep(&recorded);
  run.sequence->SetFileSystem(nullptr);
  ASSERT_TRUE(run.Run()) << run.err.message;
  ASSERT_EQ(step.Outcomes().size(), 1u);
  const engine::ContigOutcome& o = step.Outcomes()[0];
  ASSERT_EQ(o.result, engine::ContigResult::kMoved) << o.reason;
  EXPECT_TRUE(o.in_place);
  EXPECT_GT(o.moved_aside_files, 0u);
  run.disk->ReleaseVolume();

  const CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const Counted after = FromMshowfat(img, "::/TARGET.BIN");
  EXPECT_EQ(after.extents, 1u);
  EXPECT_EQ(after.clusters, before.clusters);
  // Where the first piece moves, the directory entry is switched too.
  if (!l.holes.bits) EXPECT_NE(after.first, before.first);
  EXPECT_EQ(CompareContents(img, c), "");

  const ReplayCount n = ReplayCuts(*device, recorded.before, c, dir.Path(),
                                   EnvInt("SORBEK_CRASH_POINTS", 30) * l.cuts_per_point, {},
                                   static_cast<int>(device->Epochs()));
  EXPECT_EQ(n.lost, 0);
  EXPECT_EQ(n.damaged, 0);
  std::printf(
      "%s: %d cut states over %zu barrier groups (%u pieces, %u files aside): %d lost, "
      "%d damaged\n",
      l.name, n.states, device->Epochs(), o.pieces, o.moved_aside_files, n.lost, n.damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InPlaceCut,
    ::testing::Values(
        // 100 clusters in 10 holes among 10-cluster files; 70 clusters free in all.
        CutLayout{"Fat12", {12, 720, 60, 10, 20, 100, 150}, 10},
        CutLayout{"Fat16FirstPieceMoves", {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek::testkit
