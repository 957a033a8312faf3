// Faults once seen in whole defrag runs, each on a small volume made for it: writes by
// another program under the exclusive lock, the free-space summary after a run, the
// placeholder file, the counts of the summary and how broken up the free space ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tests/analysis/analysis_fixture.h"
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

// Free runs of a volume, counted from its first FAT.
size_t FreeRunsOf(const std::string& img) {
  RawVolume raw(img);
  size_t runs = 0;
  bool in_run = false;
  for (uint32_t c = 2; c < raw.clusters + 2; ++c) {
    const bool free = raw.Next(c) == 0;
    if (free && !in_run) ++runs;
    in_run = free;
  }
  return runs;
}

// A FAT32 root split around a file: the file lies in two pieces with one root cluster
// between them, and nothing movable behind it. Moved whole to the free space at the end,
// it would leave holes that nothing can fill; the free space must not end in more runs
// than it began with.
TEST(DefragFaults, FreeSpaceNeverEndsInMoreRunsThanItBegan) {
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 32, 34000, 1);
  RawVolume raw(img);
  const uint32_t bpc = raw.BytesPerCluster();
  const uint32_t eoc = 0x0FFFFFFF;
  Contents c;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> files;
  uint32_t next = raw.root_cluster + 1;
  auto place = [&](const std::string& name, std::vector<uint32_t> clusters) {
    for (size_t i = 0; i < clusters.size(); ++i)
      raw.SetNext(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : eoc);
    std::string data = Pattern(clusters.size() * bpc, static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < clusters.size(); ++i)
      std::copy_n(data.begin() + i * bpc, bpc, raw.bytes.begin() + raw.ClusterOffset(clusters[i]));
    c["::/" + name] = data;
    files.emplace_back(name, std::move(clusters));
  };
  auto span = [&](uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(next++);
    return out;
  };
  for (int i = 0; i < 3; ++i) place("S" + std::to_string(i) + ".BIN", span(10));
  std::vector<uint32_t> big = span(5000);
  const uint32_t root_second = next++;
  for (uint32_t cl : span(20)) big.push_back(cl);
  place("BIG.BIN", big);
  raw.SetNext(raw.root_cluster, root_second);
  raw.SetNext(root_second, eoc);
  std::fill_n(raw.bytes.begin() + raw.ClusterOffset(root_second), bpc, 0);
  const uint64_t root = raw.ClusterOffset(raw.root_cluster);
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t* e = &raw.bytes[root + 32 * i];
    std::string name = files[i].first.substr(0, files[i].first.find('.'));
    name.resize(8, ' ');
    name += "BIN";
    std::memcpy(e, name.data(), 11);
    e[11] = 0x20;
    const uint32_t first = files[i].second[0];
    const uint32_t size = static_cast<uint32_t>(files[i].second.size() * bpc);
    e[20] = uint8_t(first >> 16), e[21] = uint8_t(first >> 24);
    e[26] = uint8_t(first), e[27] = uint8_t(first >> 8);
    for (int k = 0; k < 4; ++k) e[28 + k] = uint8_t(size >> (8 * k));
  }
  // The summary in FSInfo: the free clusters as they now are.
  uint32_t free_clusters = 0;
  for (uint32_t cl = 2; cl < raw.clusters + 2; ++cl) free_clusters += raw.Next(cl) == 0;
  const uint64_t fsinfo = uint64_t(raw.bytes[48] | (raw.bytes[49] << 8)) * raw.bytes_per_sector;
  for (int k = 0; k < 4; ++k) raw.bytes[fsinfo + 488 + k] = uint8_t(free_clusters >> (8 * k));
  raw.Save(img);
  ASSERT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
  ASSERT_EQ(FreeRunsOf(img), 1u);

  CommandResult r = Shell(Quote(CliPath()) + " defrag " + Quote(img) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(FreeRunsOf(img), 1u) << r.output;
  EXPECT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
  EXPECT_EQ(CompareContents(img, c), "");
}

}  // namespace
}  // namespace sorbek::testkit
