// sorbek-cli defrag --quick: each fragmented file moved once into a free run that holds it
// whole; the other files and the free space stay as they were.
#include <gtest/gtest.h>

#include <regex>

#include "tests/contig/contig_fixture.h"

namespace sorbek::testkit {
namespace {

TEST(QuickDefrag, MovesOnlyTheFragmentedFilesOnce) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeFat(img, 16, 8192, 2);
  Contents c;
  Mmd(img, "::/Folder with a long name");
  for (int i = 0; i < 16; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 3000 + 900 * i, i);
  for (int i = 0; i < 16; i += 3) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  // Into the holes: the first in two pieces, the second in three.
  Put(img, c, "::/SECOND.BIN", 9000, 41);
  Put(img, c, "::/Folder with a long name/spread over the holes.dat", 30000, 40);
  std::map<std::string, Counted> before;
  uint64_t fragmented_clusters = 0;
  int fragmented = 0;
  for (const auto& [path, bytes] : c) {
    before[path] = FromMshowfat(img, path);
    if (before[path].extents > 1) {
      fragmented_clusters += before[path].clusters;
      ++fragmented;
    }
  }
  ASSERT_GE(fragmented, 2);

  const CommandResult r = Cli("defrag " + Quote(img) + " --quick --json");
  ASSERT_EQ(r.status, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"("moved_clusters": (\d+))"))) << r.output;
  // Bytes moved are the fragmented files' own: no compaction, nothing stepped aside.
  EXPECT_EQ(std::stoull(m[1]), fragmented_clusters) << r.output;
  for (const auto& [path, was] : before) {
    const Counted now = FromMshowfat(img, path);
    EXPECT_EQ(now.extents, 1u) << path;
    if (was.extents == 1) EXPECT_EQ(now.first, was.first) << path << " moved needlessly";
  }
  const CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
  // No placeholder for holes: the free space is left as it is.
  EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + Quote(img) + " ::/VMFILE1.TMP").status, 1);
}

}  // namespace
}  // namespace sorbek::testkit
