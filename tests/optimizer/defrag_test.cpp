// Whole defragment runs on volumes made by mkfs.fat and mtools, checked with fsck.fat and
// by reading every file back with mtools.
#include <gtest/gtest.h>

#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// Fragmented files, a fragmented folder, nested folders with long names, files behind
// holes: a volume of `kib` KiB.
Contents MakeFragmentedVolume(const std::string& img, int bits, uint64_t kib, int spc,
                              int scale = 1) {
  MakeFat(img, bits, kib, spc);
  Contents c;
  Mmd(img, "::/Long Folder Name");
  Mmd(img, "::/Long Folder Name/Deeper one");
  Mmd(img, "::/DIR2");
  const size_t cluster = size_t(spc) * 512;
  for (int i = 0; i < 24 * scale; ++i) {
    Put(img, c, "::/F" + std::to_string(i) + ".BIN", cluster * (1 + i % 5) - 100 * (i % 3), i);
    if (i % 4 == 0)
      Put(img, c, "::/DIR2/S" + std::to_string(i) + ".TXT", cluster / 2 + i, 1000 + i);
  }
  for (int i = 1; i < 24 * scale; i += 2) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  // These fill the holes and come out in pieces.
  Put(img, c, "::/Long Folder Name/A big fragmented file.dat", cluster * 9 + 7, 77);
  Put(img, c, "::/Long Folder Name/Deeper one/another.bin", cluster * 14, 78);
  // The folder grows one cluster at a time between other files: a fragmented folder.
  for (int i = 0; i < 40; ++i) {
    Put(img, c, "::/DIR2/entry number " + std::to_string(i) + " with a long name.txt", 100 + i * 37,
        2000 + i);
    if (i % 10 == 0) Put(img, c, "::/PAD" + std::to_string(i) + ".BIN", cluster * 2, 3000 + i);
  }
  for (int i = 2; i < 24 * scale; i += 4) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  Put(img, c, "::/LAST.BIN", cluster * 30 + 1, 99);
  return c;
}

void ExpectDefragmented(const std::string& img, const Contents& c, bool packed) {
  CommandResult fsck = Fsck(img, false);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
  Afterwards a = Analyse(img);
  EXPECT_EQ(a.fragmented_movable, 0);
  if (packed) {
    // Everything used lies at the start; the free space is one trailing run.
    EXPECT_EQ(a.free_runs, 1u);
    EXPECT_EQ(a.first_free + a.free_clusters - 1, a.highest);
  }
}

struct Layout {
  int bits;
  uint64_t kib;
  int spc;
};

class DefragVolumes : public ::testing::TestWithParam<Layout> {};

TEST_P(DefragVolumes, FilesWholeAndPackedAtTheStart) {
  const Layout l = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  Contents c = MakeFragmentedVolume(img, l.bits, l.kib, l.spc);
  ASSERT_NE(Analyse(img).fragmented_movable, 0);
  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  ASSERT_TRUE(run.Run()) << run.err.message << " " << run.err.code;
  EXPECT_GT(run.optimizer->moved_files, 0);
  EXPECT_EQ(run.optimizer->FragmentsLeft(), 0);
  ExpectDefragmented(img, c, true);
}

INSTANTIATE_TEST_SUITE_P(Fat, DefragVolumes,
                         ::testing::Values(Layout{12, 1440, 1}, Layout{16, 16384, 4},
                                           Layout{32, 40000, 1}));

}  // namespace
}  // namespace sorbek::testkit
