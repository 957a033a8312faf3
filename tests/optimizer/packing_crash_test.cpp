// Folder packing cut at any moment, by a power cut or a kill, loses no entry: every file
// reads back whole. A folder with a chain of its own is switched to a packed copy, so a
// cut leaves nothing worse than lost clusters; the root is packed in place, each entry
// moving only within its sector, so that a cut leaves every entry at its old or its new
// slot, once: never listed twice, never missing.
//
// SORBEK_CRASH_POINTS sets how many states each test tries (default: a short run for CI;
// bench/crash_replay.sh runs the long one); SORBEK_CRASH_SEED changes the random choices.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "tests/optimizer/crash_replay.h"

namespace sorbek::testkit {
namespace {

// Folders full of deleted entries between live ones with long names, in the root and in a
// folder of many clusters that has a subfolder in its middle. The deleted files were empty,
// so the data area has no gaps and packing is most of what the pass writes.
Contents MakePackingVolume(const std::string& img, int bits, uint64_t kib, int spc) {
  MakeFat(img, bits, kib, spc);
  Contents c;
  // The root's entries come first, so that a FAT32 root grows in one piece.
  for (int i = 0; i < 24; ++i) {
    const std::string n = std::to_string(i);
    PutFile(img, i % 2 ? "::/root entry " + n + ".txt" : "::/gone from the root " + n, "");
  }
  Mmd(img, "::/Packed folder");
  const size_t cluster = size_t(spc) * 512;
  for (int i = 0; i < 90; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 == 1) {
      Put(img, c, "::/Packed folder/kept file with a long name " + n + ".txt",
          cluster * (1 + i % 2) - i, i);
    } else {
      Put(img, c, "::/Packed folder/gone " + n, 0, 0);
    }
    if (i == 45) {
      Mmd(img, "::/Packed folder/Subfolder in the middle");
      Put(img, c, "::/Packed folder/Subfolder in the middle/inside.txt", 700, 7);
    }
    if (i < 24) {
      if (i % 2) {
        Put(img, c, "::/root entry " + n + ".txt", 300 + i, 100 + i);
      } else {
        Put(img, c, "::/gone from the root " + n, 0, 0);
      }
    }
  }
  for (int i = 0; i < 90; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 != 1) Remove(img, c, "::/Packed folder/gone " + n);
    if (i < 24 && i % 2 == 0) Remove(img, c, "::/gone from the root " + n);
  }
  return c;
}

// Packing runs only when the volume is held for the whole run.
const RunSettings kHeld{.block_writes = true, .map_shown = true};

struct PackLayout {
  int bits;
  uint64_t kib;
  int spc;
};

class PackingPowerCut : public ::testing::TestWithParam<PackLayout> {};

TEST_P(PackingPowerCut, NoEntryLostAtAnyCut) {
  const PackLayout l = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  Contents c = MakePackingVolume(img, l.bits, l.kib, l.spc);
  RecordedRun rec;
  ASSERT_TRUE(rec.Go(img, kHeld)) << rec.run.err.message;
  ASSERT_GT(rec.run.analysis->totals.deleted_entries, 0);
  // Whole afterwards: fsck clean, every file there, the folders packed.
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");

  // The root is rewritten in place: no cut in it may leave an entry twice.
  const engine::VolumeGeometry& g = rec.run.volume->geometry;
  const uint32_t root_start = g.root_first_cluster
                                  ? rec.run.volume->ClusterToSector(g.root_first_cluster)
                                  : g.root_first_sector;
  uint32_t root_clusters = 0;  // a FAT32 root was made in one piece above
  for (uint32_t cl = g.root_first_cluster; cl >= 2; ++cl) {
    ++root_clusters;
    const size_t at = (size_t(g.reserved_sectors) * g.bytes_per_sector) + size_t(cl) * 4;
    const uint32_t next = (uint8_t(rec.step.before[at]) | uint8_t(rec.step.before[at + 1]) << 8 |
                           uint8_t(rec.step.before[at + 2]) << 16 |
                           uint32_t(uint8_t(rec.step.before[at + 3]) & 0x0F) << 24);
    if (next != cl + 1) break;
  }
  const uint32_t root_sectors = g.root_first_cluster ? root_clusters * g.sectors_per_cluster
                                                     : g.root_entries / g.dir_entries_per_sector;
  const std::vector<size_t> in_root = rec.recorder->EpochsWriting(root_start, root_sectors);
  ASSERT_GT(in_root.size(), 2u);  // the root was packed
  // The groups that write folder sectors first, then every other one, then at random.
  const int points = EnvInt("SORBEK_CRASH_POINTS", 30);
  const ReplayCount n = ReplayCuts(*rec.recorder, rec.step.before, c, dir.Path(), points, {},
                                   static_cast<int>(rec.recorder->Epochs()), true);
  EXPECT_EQ(n.lost, 0);
  EXPECT_EQ(n.damaged, 0);
  EXPECT_EQ(n.duplicates, 0);
  std::printf("FAT%d: %d states over %zu barrier groups: %d lost, %d damaged, %d duplicate\n",
              l.bits, n.states, rec.recorder->Epochs(), n.lost, n.damaged, n.duplicates);
}

INSTANTIATE_TEST_SUITE_P(Fat, PackingPowerCut,
                         ::testing::Values(PackLayout{12, 720, 1}, PackLayout{16, 8192, 1},
                                           PackLayout{32, 36000, 1}),
                         [](const ::testing::TestParamInfo<PackLayout>& i) {
                           return "FAT" + std::to_string(i.param.bits);
                         });

// The process is killed at random moments of a packing run, each time on a fresh copy.
TEST(PackingKilled, NoEntryLostAfterAKill) {
  TempDir dir;
  const std::string original = dir.File("orig.img");
  Contents c = MakePackingVolume(original, 16, 8192, 1);
  const std::string bytes = ReadFile(original);
  const std::string img = dir.File("v.img");
  WriteFile(img, bytes);
  auto t0 = std::chrono::steady_clock::now();
  {
    DefragRun run;
    ASSERT_TRUE(run.Prepare(img, kHeld));
    ASSERT_TRUE(run.Run()) << run.err.message;
  }
  const auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::mt19937 rng(EnvInt("SORBEK_CRASH_SEED", 1));
  std::uniform_int_distribution<long> when(0, std::max<long>(1, whole));
  const int kills = std::max(1, EnvInt("SORBEK_CRASH_POINTS", 40) / 4);
  for (int i = 0; i < kills; ++i) {
    WriteFile(img, bytes);
    const long delay = when(rng);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefragRun run;
      if (run.Prepare(img, kHeld)) run.Run();
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delay));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    CommandResult fsck = Fsck(img, false);
    EXPECT_EQ(UnexpectedFsckLine(fsck.output), "") << "killed after " << delay << " us\n"
                                                         << fsck.output;
    EXPECT_EQ(CompareContents(img, c), "") << "killed after " << delay << " us";
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace sorbek::testkit
