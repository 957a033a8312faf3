// Free-space erasing, chain linking, and hand-made layouts for single moves.
#include <gtest/gtest.h>

#include "engine/optimizer/free_space.h"
#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// A drive opened at level 1 with its FAT and free runs, as a drive operation holds it.
struct OpenDrive {
  DefragRun run;
  bool Open(const std::string& img) {
    if (!run.Prepare(img, RunSettings{.use_file_system = false})) return false;
    return run.disk->OpenVolume(true) && run.volume->ReadVolumeGeometry(true);
  }
};

uint32_t FirstCluster(const std::string& img, const std::string& path) {
  CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(img) + " " + Quote(path));
  size_t at = r.output.find('<');
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(r.output.substr(at + 1)));
}

TEST(EraseFreeSpace, EveryFreeClusterHoldsThePatternAndFilesAreUntouched) {
  for (int bits : {12, 32}) {
    TempDir dir;
    const std::string img = dir.File("e.img");
    MakeFat(img, bits, bits == 12 ? 1440 : 34000, 1);
    Contents c;
    for (int i = 0; i < 12; ++i) Put(img, c, "::/K" + std::to_string(i), 700 * (i + 1), i);
    for (int i = 0; i < 12; i += 3) Remove(img, c, "::/K" + std::to_string(i));
    const std::string before = ReadFile(img);

    OpenDrive d;
    ASSERT_TRUE(d.Open(img));
    engine::Volume& v = *d.run.volume;
    v.SizeFatTable();
    d.run.disk->State().written_by_other = true;
    engine::OptimizerHost host;
    engine::EraseFreeSpace(v, host);
    ASSERT_FALSE(d.run.err.failed) << d.run.err.message;
    d.run.disk->ReleaseVolume();

    const std::string after = ReadFile(img);
    ASSERT_EQ(after.size(), before.size());
    const uint32_t bpc = v.geometry.bytes_per_cluster;
    size_t erased = 0;
    for (uint32_t cl = 2; cl <= v.HighestCluster(); ++cl) {
      const size_t at = size_t(v.ClusterToSector(cl)) * v.geometry.bytes_per_sector;
      const std::string now = after.substr(at, bpc), then = before.substr(at, bpc);
      if (v.fat.Get(cl) == 0) {
        ASSERT_EQ(now, std::string(bpc, '\x55')) << "free cluster " << cl;
        ++erased;
      } else {
        ASSERT_EQ(now, then) << "used cluster " << cl;
      }
    }
    EXPECT_GT(erased, 0u);
    // Nothing outside the data area changed.
    const size_t data = size_t(v.geometry.first_data_sector) * v.geometry.bytes_per_sector;
    EXPECT_EQ(after.substr(0, data), before.substr(0, data));
    EXPECT_EQ(Fsck(img).status, 0);
    EXPECT_EQ(CompareContents(img, c), "");
  }
}

TEST(AllocateFreeRuns, StopsBeforeTheRunThatWouldExceedTheMaximum) {
  TempDir dir;
  const std::string img = dir.File("a.img");
  MakeFat(img, 16, 8192, 2);  // 1 KB clusters
  // Free runs of 1 MB, 0.5 MB and 1 MB below the limit, separated by used clusters.
  Contents c;
  Put(img, c, "::/R1", 1024 * 1024, 1);
  Put(img, c, "::/U1", 1024, 2);
  Put(img, c, "::/R2", 512 * 1024, 3);
  Put(img, c, "::/U2", 1024, 4);
  Put(img, c, "::/R3", 1024 * 1024, 5);
  Put(img, c, "::/U3", 1024, 6);
  for (const char* r : {"::/R1", "::/R2", "::/R3"}) Remove(img, c, r);
  OpenDrive d;
  ASSERT_TRUE(d.Open(img));
  engine::Volume& v = *d.run.volume;
  v.SizeFatTable();
  ASSERT_TRUE(d.run.disk->AcquireWriteLock(false));
  ASSERT_TRUE(v.LoadFat());
  v.BuildFreeRunList();
  ASSERT_GE(v.free_runs.count, 4u);
  const uint32_t first = engine::AllocateFreeRuns(v, v.free_runs.start[4], 2048 /* 2 MB */, false);
  ASSERT_NE(first, 0u);
  engine::RunList runs;
  engine::ChainWalker(v).GetChainRuns(first, runs);
  ASSERT_EQ(runs.count, 2u);
  EXPECT_EQ(runs.length[1], 1024u);
  EXPECT_EQ(runs.length[2], 512u);
  d.run.disk->ReleaseWriteLock();
  d.run.disk->ReleaseVolume();
  // Linked but referenced by nobody: exactly the lost clusters a checker reclaims.
  CommandResult fsck = Fsck(img);
  EXPECT_NE(fsck.output.find("Reclaimed 1536 unused clusters"), std::string::npos) << fsck.output;
}

// A folder with a subfolder behind a hole moves forward: its "." and "..", and its
// subfolder's "..", follow; fsck.fat checks all three.
TEST(FolderMove, DotEntriesAndSubfolderLinksFollowTheFolder) {
  for (int bits : {16, 32}) {
    TempDir dir;
    const std::string img = dir.File("f.img");
    MakeFat(img, bits, bits == 16 ? 8192 : 34000, 1);
    Contents c;
    Put(img, c, "::/HOLE.BIN", 20 * 512, 1);
    Mmd(img, "::/Moving folder");
    Mmd(img, "::/Moving folder/Child");
    Put(img, c, "::/Moving folder/Child/inside.txt", 900, 2);
    Put(img, c, "::/Moving folder/file.txt", 1300, 3);
    Remove(img, c, "::/HOLE.BIN");
    const uint32_t before = FirstCluster(img, "::/Moving folder");
    DefragRun run;
    ASSERT_TRUE(run.Prepare(img, RunSettings{}));
    ASSERT_TRUE(run.Run()) << run.err.message;
    EXPECT_LT(FirstCluster(img, "::/Moving folder"), before);
    CommandResult fsck = Fsck(img);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(CompareContents(img, c), "");
  }
}

// With the volume held exclusively, folders with deleted entries are packed; long names
// stay with their short entries and deleted long-name parts go.
TEST(FolderPacking, DeletedEntriesAndTheirLongNamesAreSqueezedOut) {
  TempDir dir;
  const std::string img = dir.File("p.img");
  MakeFat(img, 16, 8192, 1);
  Contents c;
  Mmd(img, "::/Packed folder");
  for (int i = 0; i < 12; ++i)
    Put(img, c, "::/Packed folder/a rather long file name " + std::to_string(i) + ".txt", 50 + i,
        i);
  for (int i = 0; i < 12; i += 2)
    Remove(img, c, "::/Packed folder/a rather long file name " + std::to_string(i) + ".txt");
  {
    const std::string bytes = ReadFile(img);
    OpenDrive d;
    ASSERT_TRUE(d.Open(img));
    const size_t at =
        size_t(d.run.volume->ClusterToSector(FirstCluster(img, "::/Packed folder"))) * 512;
    ASSERT_EQ(static_cast<uint8_t>(bytes[at + 64]), 0xE5);  // right after "." and ".."
    d.run.disk->ReleaseVolume();
  }
  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{.block_writes = true, .map_shown = true}));
  ASSERT_TRUE(run.Run()) << run.err.message;
  EXPECT_EQ(Fsck(img).status, 0);
  EXPECT_EQ(CompareContents(img, c), "");
  // The live entries now come first: no deleted entry is left before the end marker.
  OpenDrive d;
  ASSERT_TRUE(d.Open(img));
  engine::Volume& v = *d.run.volume;
  const uint32_t first = FirstCluster(img, "::/Packed folder");
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(d.run.disk->ReadSectors(v.ClusterToSector(first), sector.data(), 1));
  int deleted = 0;
  for (size_t at = 0; at < 512 && sector[at] != 0; at += 32) deleted += sector[at] == 0xE5;
  EXPECT_EQ(deleted, 0);
  d.run.disk->ReleaseVolume();
}

}  // namespace
}  // namespace sorbek::testkit
