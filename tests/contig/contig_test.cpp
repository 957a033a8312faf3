// sorbek-cli contig on volumes made by mtools: a fragmented file made contiguous in a free
// run, in room made by moving other files aside, in place piece by piece when it cannot be
// moved whole, or refused before anything is written.
// Afterwards fsck.fat finds nothing, mtools reads every file back unchanged, and no other
// file is in more pieces than before.
#include <gtest/gtest.h>

#include "tests/contig/contig_fixture.h"

namespace sorbek::testkit {
namespace {

struct Case {
  const char* name;
  uint32_t target_clusters;
  uint32_t tail_free;       // free clusters left at the end of the volume
  uint32_t block_clusters;  // a file written after the target, into the holes left
  int status;
  uint64_t aside_clusters;  // clusters of other files moved out of the way
  bool in_place;            // made contiguous piece by piece where it lies
  int bits = 12;            // FAT12 on 1440 KiB, or FAT32 on 34000 KiB
  int files = 100;          // files side by side before the deletes
  uint32_t file_clusters = 10;
};

Contents MakeLayout(const std::string& img, const Case& k) {
  return MakeHoleLayout(img, {k.bits, k.bits == 32 ? 34000u : 1440u, k.files, k.file_clusters,
                              k.tail_free, k.target_clusters, k.block_clusters});
}

class ContigCases : public ::testing::TestWithParam<Case> {};

TEST_P(ContigCases, TargetWholeOthersNoWorse) {
  const Case k = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  Contents c = MakeLayout(img, k);
  std::map<std::string, Counted> before;
  for (const auto& [path, bytes] : c) before[path] = FromMshowfat(img, path);
  ASSERT_GT(before["::/TARGET.BIN"].extents, 5u);
  const std::string original = ReadFile(img);

  // A dry run says what would happen and writes nothing.
  CommandResult r = Cli("contig " + Quote(img) + " 'C:\\TARGET.BIN' --dry-run --json");
  EXPECT_EQ(r.status, k.status) << r.output;
  EXPECT_EQ(ReadFile(img), original) << "the dry run wrote to the volume";
  EXPECT_NE(r.output.find("\"moved_aside_clusters\": " + std::to_string(k.aside_clusters)),
            std::string::npos)
      << r.output;

  // The short name's pattern finds the same file.
  r = Cli("contig " + Quote(img) + " 'target.b?n' --json");
  EXPECT_EQ(r.status, k.status) << r.output;
  const Counted t = FromMshowfat(img, "::/TARGET.BIN");
  if (k.status == 0) {
    EXPECT_EQ(t.extents, 1u) << r.output;
    EXPECT_NE(r.output.find("\"result\": \"moved\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"moved_aside_clusters\": " + std::to_string(k.aside_clusters)),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(k.in_place ? "\"in_place\": true" : "\"in_place\": false"),
              std::string::npos)
        << r.output;
    const CommandResult fsck = Fsck(img);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  } else {
    EXPECT_NE(r.output.find("not enough free space"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(img), original) << "a refused file must leave the volume as it was";
  }
  EXPECT_EQ(CompareContents(img, c), "");
  for (const auto& [path, was] : before) {
    if (path == "::/TARGET.BIN") continue;
    const Counted now = FromMshowfat(img, path);
    EXPECT_LE(now.extents, was.extents) << path << " ended in more pieces";
    if (k.aside_clusters == 0) EXPECT_EQ(now.first, was.first) << path << " moved needlessly";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ContigCases,
    ::testing::Values(
        // 120 clusters in 12 holes; the 300 free clusters at the end hold it whole.
        Case{"FreeRunFits", 120, 300, 0, 0, 0, false},
        // 200 clusters, no free run longer than 30: ten 10-cluster files step aside
        // into the holes beyond, the fewest clusters any stretch of 200 needs.
        Case{"FilesMoveAside", 200, 30, 0, 0, 100, false},
        // The same, with 250 clusters more in use: 80 free in all cannot hold a second
        // copy of 200, so it is made whole where it lies; the ten files in the way step
        // aside into the 80 free clusters and the room its own pieces leave.
        Case{"InPlace", 200, 30, 250, 0, 100, true},
        // On FAT32 (whose root folder grows among the files, every 16 entries, and cannot
        // move): 20-cluster files, 130 clusters free; five files step aside.
        Case{"InPlaceFat32", 200, 30, 0, 0, 100, true, 32, 30, 20},
        // Only 5 clusters free: not even one 10-cluster file in its way can step aside.
        Case{"NotEnoughFreeSpace", 200, 5, 300, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek::testkit
