#include <gtest/gtest.h>

#include <cstring>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

using engine::FileFlags;

// A volume made by mtools with nested folders, long names, empty files, deleted entries,
// a file laid over the holes left by deleted files, and a folder that grew while other
// files were being written.
void MakeSampleVolume(const std::string& img, int bits, uint64_t kib, int spc) {
  MakeFat(img, bits, kib, spc);
  const size_t bpc = 512u * spc;
  Mmd(img, "::/DIR1");
  Mmd(img, "::/DIR1/SUB");
  Mmd(img, "::/DIR1/SUB/DEEP");
  Mmd(img, "::/Long Folder Name");
  PutFile(img, "::/DIR1/A long file name.txt", Pattern(3000, 1));
  PutFile(img, "::/DIR1/EMPTY.TXT", "");
  PutFile(img, "::/Long Folder Name/empty too.dat", "");
  PutFile(img, "::/DIR1/SUB/DEEP/deep file.bin", Pattern(bpc * 3, 2));
  for (int i = 0; i < 8; ++i) PutFile(img, "::/H" + std::to_string(i) + ".BIN", Pattern(bpc, i));
  for (int i = 1; i < 8; i += 2) Mdel(img, "::/H" + std::to_string(i) + ".BIN");
  // FAT32 keeps a next-free hint that would lead mtools past the holes; send it back to
  // the start of the volume.
  if (bits == 32) WriteBytes(img, 512 + 492, {0xFF, 0xFF, 0xFF, 0xFF});
  PutFile(img, "::/FRAG.BIN", Pattern(bpc * 6, 99));
  for (int i = 0; i < 40; ++i) {
    PutFile(img, "::/DIR1/SUB/F" + std::to_string(i) + ".TXT", "x");
    PutFile(img, "::/R" + std::to_string(i) + ".TXT", "y");
  }
  Mdel(img, "::/R3.TXT");
  Mdel(img, "::/DIR1/SUB/F5.TXT");
}

struct VolumeCase {
  int bits;
  uint64_t kib;
  int spc;
};

class ScanTotals : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ScanTotals, EqualAnIndependentCountOfTheImage) {
  const VolumeCase vc = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeSampleVolume(img, vc.bits, vc.kib, vc.spc);
  RawVolume raw(img);
  ASSERT_EQ(raw.fat_bits, vc.bits);
  const RawVolume::Counts want = raw.Count();
  // The sample must really hold what the test is about.
  ASSERT_GE(want.fragmented, 2);
  ASSERT_GE(want.empty_files, 2);
  ASSERT_GE(want.deleted, 2);

  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  ASSERT_TRUE(d.Pass()) << d.err.message << " " << d.err.code;
  const engine::VolumeAnalysis& a = *d.analysis;
  EXPECT_EQ(a.totals.files, want.records);
  EXPECT_EQ(a.totals.folders, want.folders);
  EXPECT_EQ(a.totals.empty_files, want.empty_files);
  EXPECT_EQ(a.totals.deleted_entries, want.deleted);
  EXPECT_EQ(a.chains.fragmented_files, want.fragmented);
  EXPECT_EQ(a.chains.fragmented_clusters, want.fragmented_clusters);
  EXPECT_EQ(a.chains.clusters_in_files, want.clusters_in_files);
  EXPECT_EQ(a.chains.clusters_in_chains, want.clusters_in_files);
  EXPECT_EQ(a.chains.chain_count, want.records + (vc.bits == 32 ? 1 : 0));
  EXPECT_EQ(a.lost.count, 0);
  EXPECT_EQ(static_cast<int>(a.files.size()), want.records + 1);

  // Every fragmented file or folder is listed once; folders carry item data -1.
  EXPECT_EQ(d.lstInuse.ListCount(), want.fragmented);
  bool frag_listed = false, folder_listed = false;
  for (int i = 0; i < d.lstInuse.ListCount(); ++i) {
    const std::string text = d.lstInuse.List(i);
    const int32_t data = d.lstInuse.ItemData(i);
    if (text == "C:\\FRAG.BIN\t") frag_listed = data > 0;
    if (text == "C:\\DIR1\\SUB\t") folder_listed = data == -1;
  }
  EXPECT_TRUE(frag_listed);
  EXPECT_TRUE(folder_listed);

  // Records agree with their entries: the folder path, the flags.
  const uint64_t frag_at = raw.FindEntry(raw.root_cluster, "FRAG.BIN");
  const uint32_t frag_first = raw.bytes[frag_at + 26] | (raw.bytes[frag_at + 27] << 8);
  bool found = false;
  for (size_t i = 1; i < a.files.size(); ++i) {
    if (a.files[i].first_cluster != frag_first) continue;
    found = true;
    EXPECT_EQ(a.files[i].size, 6 * raw.BytesPerCluster());
    EXPECT_EQ(a.files[i].flags, FileFlags::Fragmented);  // folder index 0, the root
    EXPECT_EQ(a.FolderPathOf(static_cast<uint32_t>(i)), "C:");
  }
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(FatTypes, ScanTotals,
                         ::testing::Values(VolumeCase{12, 1440, 1}, VolumeCase{16, 8192, 2},
                                           VolumeCase{32, 40960, 1}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

TEST(ScanMap, AFragmentedFileShowsFragOnlyInItsFirstCell) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeSampleVolume(img, 12, 1440, 1);
  RawVolume raw(img);
  const uint64_t at = raw.FindEntry(0, "FRAG.BIN");
  const std::vector<uint32_t> chain = raw.Chain(raw.bytes[at + 26] | (raw.bytes[at + 27] << 8));
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  ASSERT_EQ(d.map.ClustersPerCell, 1);
  ASSERT_TRUE(d.Pass());
  EXPECT_EQ(d.CellOf(chain[0]), map::CellState::Frag);
  for (size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(d.CellOf(chain[i]), map::CellState::Files);
}

// A folder tree far deeper than any call stack could follow, built by hand: each folder
// holds ".", ".." and the next folder "D".
TEST(ScanDepth, AFolderTreeTwentyThousandDeepIsWalked) {
  TempDir dir;
  const std::string img = dir.File("deep.img");
  MakeFat(img, 16, 16384, 1);
  RawVolume raw(img);
  const uint32_t depth = 20000;
  ASSERT_GT(raw.clusters, depth + 10);
  auto put_dir_entry = [&](uint64_t at, const char* name11, uint32_t cluster) {
    std::memcpy(&raw.bytes[at], name11, 11);
    raw.bytes[at + 11] = 0x10;
    raw.bytes[at + 26] = uint8_t(cluster);
    raw.bytes[at + 27] = uint8_t(cluster >> 8);
  };
  put_dir_entry(raw.RootOffset(), "D          ", 2);
  for (uint32_t k = 0; k < depth; ++k) {
    const uint32_t c = 2 + k;
    const uint64_t at = raw.ClusterOffset(c);
    std::fill(raw.bytes.begin() + at, raw.bytes.begin() + at + raw.BytesPerCluster(), 0);
    put_dir_entry(at, ".          ", c);
    put_dir_entry(at + 32, "..         ", k == 0 ? 0 : c - 1);
    if (k + 1 < depth) put_dir_entry(at + 64, "D          ", c + 1);
    raw.SetNext(c, 0xFFFF);
  }
  raw.Save(img);

  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  ASSERT_TRUE(d.Pass()) << d.err.message;
  EXPECT_EQ(d.analysis->totals.folders, static_cast<int32_t>(depth));
  EXPECT_EQ(d.analysis->folders.Count(), static_cast<int>(depth) + 1);
  EXPECT_EQ(d.analysis->lost.count, 0);
}

// Another program writes to the drive during the scan: the write-lock probe made every
// 1024 items sees it, and the pass ends without a failure so that it can run again.
TEST(ScanProbe, AWriteByAnotherProgramEndsThePassWithoutFailure) {
  TempDir dir;
  const std::string img = dir.File("many.img");
  MakeFat(img, 16, 8192, 1);
  const std::string tree = dir.File("MANY");
  Shell("mkdir -p " + Quote(tree) + " && cd " + Quote(tree) +
        " && for i in $(seq 1 1100); do echo $i > F$i.TXT; done");
  Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(img) + " " + Quote(tree) + " ::/");
  for (bool other_writes : {false, true}) {
    SCOPED_TRACE(other_writes);
    AnalysedDrive d;
    ASSERT_TRUE(d.Open(img));
    d.analysis->pass.open_file_checks = true;
    bool written = false;
    d.host.on_pump = [&] {
      if (other_writes && !written && d.analysis->totals.items_processed > 300) {
        WriteBytes(img, 512 * 15000, {0x55});
        written = true;
      }
    };
    EXPECT_EQ(d.Pass(), !other_writes);
    EXPECT_FALSE(d.err.abort) << d.err.message;
    if (other_writes)
      EXPECT_LT(d.analysis->totals.items_processed, 1100);
    else
      EXPECT_EQ(d.analysis->totals.files, 1101);
  }
}

}  // namespace
}  // namespace sorbek::testkit
