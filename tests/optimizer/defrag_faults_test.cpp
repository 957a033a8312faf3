// Faults once seen in whole defrag runs, each on a small volume made for it: writes by
// another program under the exclusive lock, the free-space summary after a run, the
// placeholder file, the counts of the summary and how broken up the free space ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/analysis/damaged_floppy.h"
#include "tests/optimizer/defrag_fixture.h"
#include "ui/map/format_size.h"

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

// What fsck.fat -n has to say beyond its version line and its closing count.
std::string FsckMessages(const std::string& img) {
  CommandResult r = Fsck(img);
  std::istringstream in(r.output);
  std::string line, said;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
        line.find(" files, ") != std::string::npos)
      continue;
    said += line + "\n";
  }
  return said;
}

// A FAT32 volume whose only holes lie between its files: the run either leaves no hole
// (and deletes the placeholder) or plugs the last small ones.
Contents Fat32Volume(const std::string& img, bool leave_holes) {
  MakeFat(img, 32, 40000, 1);
  Contents c;
  const int files = leave_holes ? 30 : 3;
  for (int i = 0; i < files; ++i)
    Put(img, c, "::/F" + std::to_string(i) + ".BIN", leave_holes ? 1500 * (i + 1) : 5000, i);
  for (int i = 1; i < files; i += leave_holes ? 2 : 3)
    Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  Put(img, c, "::/BIG.BIN", 20000, 77);
  return c;
}

// The FAT32 free-cluster summary is right after every run, whoever deleted the
// placeholder; and a later look at the drive, opened for reading only, writes nothing
// (it used to try to, and failed with a disk error).
TEST(DefragFaults, Fat32SummaryIsRightAndALaterLookWritesNothing) {
  for (bool holes : {false, true}) {
    SCOPED_TRACE(holes ? "holes plugged" : "no hole left");
    TempDir dir;
    const std::string img = dir.File("v.img");
    Contents c = Fat32Volume(img, holes);
    DefragRun run;
    ASSERT_TRUE(run.Prepare(img, RunSettings{}));
    ASSERT_TRUE(run.Run()) << run.err.message;
    EXPECT_GT(run.optimizer->moved_files, 0);
    EXPECT_EQ(FsckMessages(img), "");
    EXPECT_EQ(CompareContents(img, c), "");

    const std::string after = ReadFile(img);
    run.program.InteractiveRun = false;
    run.program.RunKind = -1;
    run.program.MapShown = true;
    run.sequence->RunDriveOperation();
    EXPECT_FALSE(run.err.failed) << run.err.message;
    EXPECT_FALSE(run.err.disk_error);
    EXPECT_TRUE(ReadFile(img) == after) << "the look wrote to the drive";
  }
}

// A defrag that the analysis refuses for damage writes nothing at all, not even the
// placeholder's entry.
TEST(DefragFaults, ARefusedDefragWritesNothing) {
  for (const DamageCase& c : StructuralDamageCases()) {
    SCOPED_TRACE(c.what);
    Floppy f;
    RawVolume raw(f.img);
    c.damage(f, raw);
    raw.Save(f.img);
    const std::string before = ReadFile(f.img);
    DefragRun run;
    ASSERT_TRUE(run.Prepare(f.img, RunSettings{}));
    EXPECT_FALSE(run.Run());
    EXPECT_TRUE(run.err.structural_error);
    EXPECT_EQ(run.err.code, c.code);
    EXPECT_TRUE(ReadFile(f.img) == before) << "the damaged volume was written";
  }
}

// Small files with holes between them in front of a file over the size limit (1 MB), which
// is never moved: the holes close up into one run before it that nothing can fill.
Contents HolesBeforeAKeptFile(const std::string& img) {
  MakeFat(img, 12, 1440, 1);
  Contents c;
  for (int i = 0; i < 20; ++i) Put(img, c, "::/A" + std::to_string(i) + ".BIN", 5000, i);
  Put(img, c, "::/BIG.BIN", 2540 * 512, 50);
  for (int i = 0; i < 20; i += 2) Remove(img, c, "::/A" + std::to_string(i) + ".BIN");
  return c;
}

// The placeholder never takes more than a tenth of the free space, and the summary, the
// run's totals and the file system agree on what is free.
TEST(DefragFaults, ThePlugTakesATenthAtMostAndTheCountsAgree) {
  TempDir dir;
  const std::string img = dir.File("a.img");
  Contents c = HolesBeforeAKeptFile(img);
  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{.no_huge_defrag = true, .defrag_lim_mb = 1}));
  ASSERT_TRUE(run.Run()) << run.err.message;
  EXPECT_EQ(FsckMessages(img), "");
  EXPECT_EQ(CompareContents(img, c), "");
  const Afterwards a = Analyse(img);
  const engine::RunTotals& t = run.sequence->Totals();
  CommandResult plug = Shell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quote(img) + " ::/VMFILE1.TMP");
  uint64_t plug_bytes = 0;
  if (plug.status == 0) {
    std::istringstream in(plug.output);
    std::string word;
    while (in >> word)
      if (word == "TMP" && (in >> plug_bytes)) break;
  }
  const uint64_t plug_clusters = plug_bytes / 512;
  EXPECT_LE(plug_clusters * 10, uint64_t(a.free_clusters) + plug_clusters);
  EXPECT_EQ(t.free_clusters, a.free_clusters);
  EXPECT_EQ(int64_t(t.clusters_in_chains) + t.free_clusters, int64_t(t.cluster_count));
  const std::string free_line = "Free space = " + map::FormatSize(int64_t(a.free_clusters));
  EXPECT_NE(std::find(run.sequence_host.log.begin(), run.sequence_host.log.end(), free_line),
            run.sequence_host.log.end())
      << free_line;
}

// Stopped in the middle, the summary counts the files still in pieces, not those the run
// began with.
TEST(DefragFaults, AStoppedRunCountsWhatIsStillFragmented) {
  TempDir dir;
  const std::string img = dir.File("a.img");
  MakeFat(img, 12, 1440, 1);
  Contents c;
  for (int i = 0; i < 12; ++i) Put(img, c, "::/A" + std::to_string(i) + ".BIN", 3000, i);
  for (int i = 0; i < 12; i += 2) Remove(img, c, "::/A" + std::to_string(i) + ".BIN");
  for (int i = 0; i < 4; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 5000, 40 + i);
  const int32_t before = Analyse(img).fragmented_movable;
  ASSERT_GE(before, 2);
  DefragRun run;
  int shown = 0;
  run.on_repaint = [&] {
    if (++shown == 4) {  // after the first move
      run.program.StopRequested = true;
      run.err.abort = true;
    }
  };
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  run.Run();
  EXPECT_FALSE(run.err.failed) << run.err.message;
  const int32_t left = Analyse(img).fragmented_movable;
  EXPECT_LT(left, before);
  EXPECT_NE(std::find(run.sequence_host.log.begin(), run.sequence_host.log.end(),
                      "Fragmented files = " + std::to_string(left)),
            run.sequence_host.log.end());
  EXPECT_EQ(FsckMessages(img), "");
  EXPECT_EQ(CompareContents(img, c), "");
}

// The command line's count of what is left includes the files it may not move.
TEST(DefragFaults, FilesLeftIncludeExcludedAndOverTheLimit) {
  TempDir dir;
  const std::string img = dir.File("a.img");
  MakeFat(img, 12, 1440, 1);
  Contents c;
  for (int i = 0; i < 8; ++i) Put(img, c, "::/A" + std::to_string(i) + ".BIN", 3000, i);
  for (int i = 0; i < 8; i += 2) Remove(img, c, "::/A" + std::to_string(i) + ".BIN");
  Put(img, c, "::/KEEP.BIN", 9000, 20);     // in pieces, excluded
  Put(img, c, "::/HUGE.BIN", 1100000, 21);  // in pieces, over the limit
  ASSERT_EQ(Analyse(img).fragmented_movable, 2);
  CommandResult r = Shell(Quote(CliPath()) + " defrag " + Quote(img) +
                          " --huge-limit=1 --exclude=KEEP.BIN </dev/null 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("; 2 fragmented files left (2 locked, excluded or over the size limit)"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

}  // namespace
}  // namespace sorbek::testkit
