// Faults once seen in whole defrag runs, each on a small volume made for it: writes by
// another program under the exclusive lock, the free-space summary after a run, the
// placeholder file, the counts of the summary and how broken up the free space ends.
#include <gtest/gtest.h>

#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// Holes at the front of a floppy that a defrag fills first; mcopy takes the first free
// clusters too.
Contents HolesAtTheFront(const std::string& img) {
  MakeFat(img, 12, 1440);
  Contents c;
  for (int i = 0; i < 16; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 3000 + 500 * i, i);
  for (int i = 0; i < 16; i += 2) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  return c;
}

// "Disallow writes" takes an exclusive lock that mtools does not know about: a file
// copied onto the image during the run must still be found before the next move, and
// nothing may be moved onto it.
TEST(DefragFaults, AFileCopiedInUnderTheExclusiveLockIsKept) {
  TempDir dir;
  const std::string img = dir.File("a.img");
  Contents c = HolesAtTheFront(img);
  const std::string added = Pattern(9000, 99);
  WriteFile(dir.File("new.bin"), added);
  DefragRun run;
  int repaints = 0;
  run.on_repaint = [&] {
    // Before the second move: the first one already holds its place in the holes.
    if (++repaints == 3) Mcopy(img, dir.File("new.bin"), "::/NEW.BIN");
  };
  ASSERT_TRUE(run.Prepare(img, RunSettings{.block_writes = true, .map_shown = true}));
  ASSERT_TRUE(run.disk->options.block_writes);
  ASSERT_TRUE(run.Run()) << run.err.message;
  ASSERT_GE(repaints, 3);
  EXPECT_TRUE(run.disk->options.block_writes);
  c["::/NEW.BIN"] = added;
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

}  // namespace
}  // namespace sorbek::testkit
