// Where a defrag puts files on small hand-made layouts: which strategy fills a free run
// (a block slid down, several files, a blocker moved away), the bottom placement setting,
// the size limit, the table of moves filling up, folder links and folder packing. Layouts
// are made by mtools, whose every mcopy takes the first free clusters from the front;
// positions are read back with mshowfat.
#include <gtest/gtest.h>

#include "platform/toolkit/list_box.h"
#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// The chain of a file or folder as mshowfat prints it: "<2-4> <30-41>".
std::string Runs(const std::string& img, const std::string& path) {
  CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(img) + " " + Quote(path));
  const size_t at = r.output.find('<');
  if (at == std::string::npos) return "missing: " + r.output;
  std::string s = r.output.substr(at);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

uint32_t FirstOf(const std::string& img, const std::string& path) {
  const std::string r = Runs(img, path);
  return r.rfind('<', 0) == 0 ? static_cast<uint32_t>(std::stoul(r.substr(1))) : 0;
}

std::string Span(uint32_t first, uint32_t last) {
  return "<" + std::to_string(first) + "-" + std::to_string(last) + ">";
}

// The volume's layout from its boot sector, read here rather than by the engine.
struct BootLayout {
  uint32_t bps = 0, spc = 0, first_data = 0, highest = 0;
  bool fat32 = false;
  explicit BootLayout(const std::string& img) {
    const std::vector<uint8_t> b = ReadBytes(img, 0, 512);
    auto l16 = [&](int at) { return uint32_t(b[at] | (b[at + 1] << 8)); };
    auto l32 = [&](int at) { return l16(at) | (l16(at + 2) << 16); };
    bps = l16(11);
    spc = b[13];
    const uint32_t spf = l16(22) ? l16(22) : l32(36);
    fat32 = l16(22) == 0;
    const uint32_t total = l16(19) ? l16(19) : l32(32);
    first_data = l16(14) + b[16] * spf + (l16(17) * 32 + bps - 1) / bps;
    highest = (total - first_data) / spc + 1;
  }
  uint64_t ClusterOffset(uint32_t c) const { return (uint64_t(c - 2) * spc + first_data) * bps; }
};

// Files of whole 512-byte clusters (a little short of the last one), one mcopy each.
void PutClusters(const std::string& img, Contents& c, const std::string& path, uint32_t clusters) {
  Put(img, c, path, clusters * 512 - 37, static_cast<uint32_t>(c.size()) + clusters * 7);
}

struct PlacementCase {
  const char* name;
  std::vector<std::pair<const char*, uint32_t>> files;  // in the order mcopy puts them
  std::vector<const char*> deleted;
  RunSettings settings;
  std::map<std::string, std::string> before;
  // Expected chains afterwards; "END-n" means the last n clusters of the volume.
  std::map<std::string, std::string> after;
};

std::string Expand(const std::string& want, uint32_t highest) {
  if (want.rfind("END-", 0) != 0) return want;
  const uint32_t n = static_cast<uint32_t>(std::stoul(want.substr(4)));
  return Span(highest - n + 1, highest);
}

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, FilesEndWhereTheStrategyPutsThem) {
  const PlacementCase& pc = GetParam();
  TempDir dir;
  const std::string img = dir.File("p.img");
  MakeFat(img, 16, 8192, 1);
  const BootLayout boot(img);
  Contents c;
  for (const auto& [name, clusters] : pc.files) {
    // 0 clusters: a filler that leaves room for the last file at the very end.
    uint32_t n = clusters;
    if (n == 0) {
      uint32_t used = 0;
      for (const auto& f : pc.files) used += f.second;
      n = boot.highest - 1 - used;
    }
    PutClusters(img, c, std::string("::/") + name, n);
  }
  for (const char* name : pc.deleted) Remove(img, c, std::string("::/") + name);
  for (const auto& [name, want] : pc.before)
    ASSERT_EQ(Runs(img, "::/" + name), Expand(want, boot.highest)) << name << " before";

  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, pc.settings));
  ASSERT_TRUE(run.Run()) << run.err.message << " " << run.err.code;
  for (const auto& [name, want] : pc.after)
    EXPECT_EQ(Runs(img, "::/" + name), Expand(want, boot.highest)) << name;
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Placement,
    ::testing::Values(
        // A run of 5 with files of 2 and 3 behind it: the block slides down in its order
        // (several files would put the 3 first).
        PlacementCase{"SlideBlockDown",
                      {{"H", 5}, {"A", 2}, {"B", 3}},
                      {"H"},
                      {},
                      {{"A", "<7-8>"}, {"B", "<9-11>"}},
                      {{"A", "<2-3>"}, {"B", "<4-6>"}}},
        // A run of 6, no file of 6, a long block behind it: the biggest fitting file from
        // the back first (4), then the 2 that fits the rest exactly; the 3 stays.
        PlacementCase{"FillRunWithSeveral",
                      {{"H", 6}, {"K", 10}, {"X", 3}, {"Y", 2}, {"Z", 4}},
                      {"H"},
                      {},
                      {{"K", "<8-17>"}, {"X", "<18-20>"}, {"Y", "<21-22>"}, {"Z", "<23-26>"}},
                      {{"Z", "<2-5>"}, {"Y", "<6-7>"}, {"K", "<8-17>"}, {"X", "<18-20>"}}},
        // A run of 3 that nothing fits, blocked by a 5 with an 8 behind it: the blocker
        // goes to the end of the volume, the 8 fills the merged run, and the blocker
        // then comes back into the trailing run.
        PlacementCase{"EvictBlocker",
                      {{"H", 3}, {"B", 5}, {"W", 8}},
                      {"H"},
                      {},
                      {{"B", "<5-9>"}, {"W", "<10-17>"}},
                      {{"W", "<2-9>"}, {"B", "<10-14>"}}},
        // With bottom placement the evicted blocker stays at the very end.
        PlacementCase{"EvictBlockerWithTB",
                      {{"H", 3}, {"B", 5}, {"W", 8}},
                      {"H"},
                      {.TB = true},
                      {{"B", "<5-9>"}, {"W", "<10-17>"}},
                      {{"W", "<2-9>"}, {"B", "END-5"}}},
        // Without bottom placement the 3 at the very end fills the hole of 3 exactly.
        PlacementCase{"LastFilePulledForward",
                      {{"A", 2}, {"H", 3}, {"B", 2}, {"FILLER", 0}, {"C", 3}},
                      {"H", "FILLER"},
                      {},
                      {{"B", "<7-8>"}, {"C", "END-3"}},
                      {{"A", "<2-3>"}, {"C", "<4-6>"}, {"B", "<7-8>"}}},
        // With it, a file beyond the start of the last free run stays, and the block
        // before that run slides down instead.
        PlacementCase{"TBKeepsTheFileAtTheBottom",
                      {{"A", 2}, {"H", 3}, {"B", 2}, {"FILLER", 0}, {"C", 3}},
                      {"H", "FILLER"},
                      {.TB = true},
                      {{"B", "<7-8>"}, {"C", "END-3"}},
                      {{"A", "<2-3>"}, {"B", "<4-5>"}, {"C", "END-3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With NoHugeDefrag and DefragLim 1, a fragmented file of 1.5 MB stays exactly where it is,
// neither moved whole nor moved away from the run before it, and is listed as excluded;
// without the limit it is moved whole.
TEST(SizeLimit, AFileOverTheLimitIsNotMovedAndIsListed) {
  for (bool limit : {true, false}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    const std::string img = dir.File("l.img");
    MakeFat(img, 16, 8192, 1);
    Contents c;
    PutClusters(img, c, "::/P", 3);
    PutClusters(img, c, "::/A", 10);
    PutClusters(img, c, "::/C", 5);
    PutClusters(img, c, "::/D", 10);
    Remove(img, c, "::/A");
    PutClusters(img, c, "::/BIG.BIN", 3072);
    PutClusters(img, c, "::/E", 5);
    Remove(img, c, "::/P");
    Remove(img, c, "::/C");
    ASSERT_EQ(Runs(img, "::/BIG.BIN"), "<5-14> <30-3091>");
    ASSERT_EQ(Runs(img, "::/E"), "<3092-3096>");

    DefragRun run;
    ASSERT_TRUE(run.Prepare(img, RunSettings{.no_huge_defrag = limit, .defrag_lim_mb = 1}));
    toolkit::ListBox listed{"lstInuse", -1};
    engine::AnalysisControls controls;
    controls.lstInuse = &listed;
    run.analysis->SetControls(controls);
    ASSERT_TRUE(run.Run()) << run.err.message;
    if (limit) {
      EXPECT_EQ(Runs(img, "::/BIG.BIN"), "<5-14> <30-3091>");
      // The hole of 3 before it stays free: the big file is no blocker to move away.
      EXPECT_EQ(Runs(img, "::/E"), "<15-19>");
      EXPECT_EQ(Runs(img, "::/D"), "<20-29>");
      ASSERT_EQ(listed.ListCount(), 1);
      EXPECT_EQ(listed.List(0), "C:\\BIG.BIN\t (Excluded)");
    } else {
      const std::string runs = Runs(img, "::/BIG.BIN");
      EXPECT_EQ(runs.find(' '), std::string::npos) << runs;
    }
    CommandResult fsck = Fsck(img);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(CompareContents(img, c), "");
  }
}

// Well over 1022 single-cluster moves in one sweep: the table of moves fills, the sweep
// builds its candidate list again and goes on until the volume is packed.
TEST(MovedTable, ASweepOfMoreMovesThanTheTableHoldsFinishes) {
  TempDir dir;
  const std::string img = dir.File("m.img");
  MakeFat(img, 16, 8192, 1);
  Mmd(img, "::/M");
  TempDir src;
  Contents c;
  const int kFiles = 4800;
  std::string names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    snprintf(name, sizeof name, "F%04d", i);
    c[std::string("::/M/") + name] = Pattern(300 + i % 200, i);
    WriteFile(src.File(name), c[std::string("::/M/") + name]);
  }
  // One mcopy for them all: they lie one after the other.
  ASSERT_EQ(Shell("cd " + Quote(src.Path()) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(img) +
                  " F* ::/M/")
                .status,
            0);
  ASSERT_EQ(Runs(img, "::/M/F4799").find(' '), std::string::npos);
  std::string del;
  for (int i = 0; i < kFiles; i += 2) {
    char name[16];
    snprintf(name, sizeof name, "F%04d", i);
    del += " ::/M/" + std::string(name);
    c.erase(std::string("::/M/") + name);
  }
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdel -i " + Quote(img) + del).status, 0);

  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  ASSERT_TRUE(run.Run()) << run.err.message << " " << run.err.code;
  EXPECT_GT(run.optimizer->moved_files, 1100);
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
  Afterwards a = Analyse(img);
  EXPECT_EQ(a.fragmented_movable, 0);
  EXPECT_EQ(a.free_runs, 1u);
  EXPECT_EQ(a.first_free + a.free_clusters - 1, a.highest);
}

// The first cluster in a 32-byte directory entry (high word included on FAT32).
uint32_t EntryCluster(const std::vector<uint8_t>& e, size_t at, bool fat32) {
  const uint32_t low = e[at + 26] | (e[at + 27] << 8);
  return fat32 ? low | uint32_t(e[at + 20] | (e[at + 21] << 8)) << 16 : low;
}

// One move of a folder with subfolders into a hole above cluster 65535 of a FAT32 volume:
// its "." names its new place and its ".." the root (0), the ".." of each subfolder (which
// stay where they are) names the new place, high words included, and the entries of the
// files inside still point at their data.
TEST(FolderMove, OneMoveRewritesItsDotEntriesAndItsSubfoldersDotDot) {
  TempDir dir;
  const std::string img = dir.File("f.img");
  MakeFat(img, 32, 40000, 1);
  Contents c;
  Put(img, c, "::/FILLER.BIN", 66000 * 512, 1);
  Put(img, c, "::/HOLE.BIN", 512, 2);
  Mmd(img, "::/Top folder");
  const std::vector<std::string> children = {"::/Top folder/Child one", "::/Top folder/Child two"};
  for (const std::string& child : children) {
    Mmd(img, child);
    Put(img, c, child + "/inside.txt", 700, static_cast<uint32_t>(c.size()) + 10);
  }
  Put(img, c, "::/Top folder/file.txt", 1300, 3);
  const uint32_t hole = FirstOf(img, "::/HOLE.BIN");
  ASSERT_GT(hole, 65535u);
  Remove(img, c, "::/HOLE.BIN");
  const uint32_t top = FirstOf(img, "::/Top folder");
  std::map<std::string, uint32_t> child_first;
  for (const std::string& child : children) child_first[child] = FirstOf(img, child);

  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{.use_file_system = false}, -1));
  engine::Volume& v = *run.volume;
  ASSERT_TRUE(run.disk->OpenVolume(true));
  ASSERT_TRUE(v.ReadVolumeGeometry(true));
  v.SizeFatTable();
  ASSERT_TRUE(v.LoadFat());
  run.analysis->BuildMapFromFat();
  ASSERT_TRUE(run.analysis->AnalyzeVolume()) << run.err.message;
  v.BuildFreeRunList();
  uint32_t record = 0, free_run = 0;
  for (uint32_t i = 1; i < run.analysis->files.size(); ++i)
    if (run.analysis->files[i].first_cluster == top) record = i;
  for (uint32_t i = 1; i <= v.free_runs.count; ++i)
    if (v.free_runs.start[i] == hole) free_run = i;
  ASSERT_NE(record, 0u);
  ASSERT_NE(free_run, 0u);
  ASSERT_TRUE(run.optimizer->MoveFileToRun(record, free_run)) << run.err.message;
  run.disk->ReleaseVolume();

  const BootLayout boot(img);
  auto dots = [&](uint32_t first) {
    const std::vector<uint8_t> s = ReadBytes(img, boot.ClusterOffset(first), 64);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 11), ".          ");
    EXPECT_EQ(std::string(s.begin() + 32, s.begin() + 43), "..         ");
    return std::make_pair(EntryCluster(s, 0, true), EntryCluster(s, 32, true));
  };
  ASSERT_EQ(FirstOf(img, "::/Top folder"), hole);
  EXPECT_EQ(dots(hole), std::make_pair(hole, 0u));
  for (const std::string& child : children) {
    SCOPED_TRACE(child);
    ASSERT_EQ(FirstOf(img, child), child_first[child]);
    EXPECT_EQ(dots(child_first[child]), std::make_pair(child_first[child], hole));
  }
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

// The slots of a folder, read through its chain.
std::vector<uint8_t> FolderSlots(const std::string& img, const std::string& path) {
  const BootLayout boot(img);
  std::vector<uint8_t> out;
  if (path == "::/") {
    const uint64_t root = boot.ClusterOffset(2) - 512 * 32;  // 512 entries before the data
    return ReadBytes(img, root, 512 * 32);
  }
  std::string runs = Runs(img, path);
  for (size_t at = runs.find('<'); at != std::string::npos; at = runs.find('<', at + 1)) {
    const uint32_t a = static_cast<uint32_t>(std::stoul(runs.substr(at + 1)));
    const size_t dash = runs.find_first_of("->", at + 1);
    const uint32_t b =
        runs[dash] == '-' ? static_cast<uint32_t>(std::stoul(runs.substr(dash + 1))) : a;
    for (uint32_t cl = a; cl <= b; ++cl) {
      const std::vector<uint8_t> bytes = ReadBytes(img, boot.ClusterOffset(cl), 512);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

// The names (and whole long-name parts) of the live slots, in order, up to the end mark.
std::vector<std::string> LiveSlots(const std::vector<uint8_t>& slots) {
  std::vector<std::string> live;
  for (size_t at = 0; at + 32 <= slots.size() && slots[at] != 0; at += 32) {
    if (slots[at] == 0xE5) continue;
    const bool long_part = slots[at + 11] == 0x0F;
    live.emplace_back(slots.begin() + at, slots.begin() + at + (long_part ? 32 : 12));
  }
  return live;
}

// Folders spanning several clusters, and the fixed root, with deleted files of long names
// (their long-name parts deleted with them): afterwards the live slots come first in their
// old order and every slot after them starts with 0; long names read back.
TEST(FolderPacking, DeletedLongNamePartsGoAndLiveOnesKeepTheirOrder) {
  TempDir dir;
  const std::string img = dir.File("p.img");
  MakeFat(img, 16, 8192, 1);
  Contents c;
  Mmd(img, "::/Packed folder");
  for (int i = 0; i < 40; ++i) {
    Put(img, c, "::/Packed folder/a rather long file name number " + std::to_string(i) + ".txt",
        50 + i, i);
    if (i % 8 == 0) Put(img, c, "::/root file with a long name " + std::to_string(i), 600, 100 + i);
  }
  for (int i = 0; i < 40; i += 3)
    Remove(img, c, "::/Packed folder/a rather long file name number " + std::to_string(i) + ".txt");
  for (int i = 8; i < 40; i += 16)
    Remove(img, c, "::/root file with a long name " + std::to_string(i));
  const std::vector<std::string> folders = {"::/Packed folder", "::/"};
  std::map<std::string, std::vector<std::string>> live;
  for (const std::string& f : folders) {
    const std::vector<uint8_t> slots = FolderSlots(img, f);
    live[f] = LiveSlots(slots);
    ASSERT_GT(slots.size() / 32, 512u / 32 * (f == "::/" ? 1 : 2)) << f;  // several sectors
  }

  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{.block_writes = true, .map_shown = true}));
  ASSERT_TRUE(run.Run()) << run.err.message;
  for (const std::string& f : folders) {
    SCOPED_TRACE(f);
    const std::vector<uint8_t> slots = FolderSlots(img, f);
    EXPECT_EQ(LiveSlots(slots), live[f]);
    size_t at = 0;
    for (; at < slots.size() && slots[at] != 0; at += 32) {
      // The placeholder for leftover holes is made in the root before the pass and deleted
      // after the packing when nothing needed it.
      const bool placeholder =
          std::string(slots.begin() + at + 1, slots.begin() + at + 11) == "MFILE1 TMP";
      if (slots[at] != 0xE5 || (f == "::/" && placeholder)) continue;
      // The root is packed in place, an entry moving only within its sector: a gap stays
      // only before a group that ends in a later sector.
      bool allowed = false;
      if (f == "::/") {
        const size_t sector = at / 512;
        size_t j = at;
        while (j < slots.size() && j / 512 == sector && slots[j] == 0xE5) j += 32;
        while (j < slots.size() && slots[j] != 0 && slots[j] != 0xE5 && slots[j + 11] == 0x0F)
          j += 32;
        allowed = j / 512 != sector;
      }
      EXPECT_TRUE(allowed) << "deleted slot " << at / 32;
    }
    for (; at < slots.size(); at += 32) EXPECT_EQ(slots[at], 0) << "slot " << at / 32;
  }
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

}  // namespace
}  // namespace sorbek::testkit
