/*
 * Checks the flags and totals that a scan gives to files of known size, place and date. Most tests
 * build a FlagsVolume, open it as an AnalysedDrive, change settings between Open and Pass, and
 * then look up records with Find. Settings have to be in place before Pass, because the scan
 * assigns the flags. Each case opens a fresh drive, so no totals carry over from the one before.
 */
#include <gtest/gtest.h>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

using engine::FileFlags;
using engine::FileRecord;

// Tests mask with both bits and compare with the whole mask where a file must carry both; one bit
// alone would not pass.
constexpr uint32_t kKeptInPlace = FileFlags::Unmovable | FileFlags::Excluded;

// A FAT16 volume of 4096-byte clusters holding the files these tests look at.
struct FlagsVolume {
  TempDir dir;
  std::string img = dir.File("flags.img");
  FlagsVolume() {
    MakeFat(img, 16, 32768, 8);
    PutFile(img, "::/Size Test.txt", Pattern(5000, 1));
    // Each of these files fills one cluster. Deleting H1 and H3 leaves single-cluster holes around
    // H2, which BIG.BIN, needing 384 clusters, can fill only in part, so it becomes fragmented.
    for (int i = 0; i < 4; ++i) PutFile(img, "::/H" + std::to_string(i) + ".BIN", Pattern(4096, i));
    Mdel(img, "::/H1.BIN");
    Mdel(img, "::/H3.BIN");
    PutFile(img, "::/BIG.BIN", Pattern(1536 * 1024, 5));
    PutFile(img, "::/IO.SYS", Pattern(100, 6));
    Mmd(img, "::/DIR");
    // Same name as the boot file in the root, so a check by name alone would flag this one too.
    PutFile(img, "::/DIR/IO.SYS", Pattern(100, 7));
    PutFile(img, "::/DIR/LISTED.TXT", Pattern(100, 8));
    Mmd(img, "::/WORK");
    PutFile(img, "::/WORK/EMPTY.SWP", "");
  }
  // Rewrites the four little-endian size bytes at offset 28 of a root entry and leaves the chain
  // alone, so that the two can disagree.
  void SetSize(const std::string& name, uint32_t size) {
    RawVolume raw(img);
    const uint64_t at = raw.FindEntry(0, name);
    for (int i = 0; i < 4; ++i) raw.bytes[at + 28 + i] = uint8_t(size >> (8 * i));
    raw.Save(img);
  }
};

// Matches by first cluster, read from the image, so the image must still hold the layout that was
// scanned. The file must own a cluster: an empty one has first cluster 0, which does not identify
// it. Two bytes are enough for the cluster number on FAT12 and FAT16.
const FileRecord* Find(const engine::VolumeAnalysis& a, const std::string& folder,
                       const std::string& name, const std::string& img) {
  RawVolume raw(img);
  uint32_t folder_first = 0;
  if (!folder.empty()) {
    const uint64_t at = raw.FindEntry(0, folder);
    folder_first = raw.bytes[at + 26] | (raw.bytes[at + 27] << 8);
  }
  const uint64_t at = raw.FindEntry(folder_first, name);
  const uint32_t first = raw.bytes[at + 26] | (raw.bytes[at + 27] << 8);
  for (size_t i = 1; i < a.files.size(); ++i)
    if (a.files[i].first_cluster == first) return &a.files[i];
  ADD_FAILURE() << "no record for " << name;
  return nullptr;
}

// A file whose chain disagrees with its size is kept in place; only a chain too short for
// the size names the file for the final message, and not with Ignore on.
TEST(FileFlagsTest, SizeAgainstClusters) {
  // The file was made with 5000 bytes, so its chain has two clusters of 4096. A size of 9000 needs
  // three, which makes the chain too short; 3000 needs one, which makes it too long.
  struct Case {
    uint32_t size;
    bool ignore;
    bool unmovable;
    const char* named;
  } cases[] = {
      {5000, false, false, ""},
      {9000, false, true, "Size Test.txt"},
      {9000, true, true, ""},
      {3000, false, true, ""},
  };
  FlagsVolume v;
  const std::string made = ReadFile(v.img);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Starts from the untouched image again, so that one case's size does not leak into the next.
    WriteFile(v.img, made);
    v.SetSize("SIZETE~1.TXT", c.size);
    AnalysedDrive d;
    ASSERT_TRUE(d.Open(v.img));
    d.analysis->settings.Ignore = c.ignore;
    ASSERT_TRUE(d.Pass()) << d.err.message;
    const FileRecord* r = Find(*d.analysis, "", "SIZETE~1.TXT", v.img);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Has(FileFlags::Unmovable), c.unmovable);
    EXPECT_EQ(d.analysis->totals.wrong_size_name, c.named);
    EXPECT_EQ(d.analysis->totals.unmovable_files, c.unmovable ? 1 : 0);
  }
}

// With NoHugeDefrag on and DefragLim 1 MB, a fragmented file of 1.5 MB is excluded, listed
// once with " (Excluded)", shown as excluded on the map, and counted once as a fragmented
// file that cannot be fixed.
TEST(FileFlagsTest, HugeFilesAreExcludedWhenTheLimitIsOn) {
  FlagsVolume v;
  for (bool limit : {true, false}) {
    SCOPED_TRACE(limit);
    AnalysedDrive d;
    ASSERT_TRUE(d.Open(v.img));
    // The limit is 1048576 bytes and BIG.BIN has 1572864. The second round leaves the geometry as
    // opened, and the same file is then fragmented but free to move.
    if (limit) d.volume->geometry.largest_file_to_move = 1u << 20;
    ASSERT_TRUE(d.Pass()) << d.err.message;
    const engine::VolumeAnalysis& a = *d.analysis;
    const FileRecord* big = Find(a, "", "BIG.BIN", v.img);
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(big->Has(FileFlags::Fragmented));
    EXPECT_EQ((big->flags & kKeptInPlace) == kKeptInPlace, limit);
    EXPECT_EQ(a.totals.unfixable_fragmented, limit ? 1 : 0);
    ASSERT_EQ(d.lstInuse.ListCount(), 1);
    EXPECT_EQ(d.lstInuse.List(0), limit ? "C:\\BIG.BIN\t (Excluded)" : "C:\\BIG.BIN\t");
    RawVolume raw(v.img);
    const std::vector<uint32_t> chain = raw.Chain(big->first_cluster);
    EXPECT_EQ(d.CellOf(chain.back()), limit ? map::CellState::Excluded : map::CellState::Files);
  }
}

TEST(FileFlagsTest, ExcludedListBootFilesAndStageFiles) {
  FlagsVolume v;
  struct Case {
    int run_kind;
    int swap_stage;
  } cases[] = {{1, 0}, {-1, 0}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.run_kind << " " << c.swap_stage);
    AnalysedDrive d;
    ASSERT_TRUE(d.Open(v.img));
    d.program.RunKind = c.run_kind;
    d.program.SwapStage = c.swap_stage;
    // Set in every case, so that the stage alone decides whether EMPTY.SWP is treated specially.
    d.analysis->pass.stage_work_folder = "C:\\WORK";
    d.analysis->settings.ExcludedList = {"C:\\DIR\\LISTED.TXT"};
    ASSERT_TRUE(d.Pass()) << d.err.message;
    const engine::VolumeAnalysis& a = *d.analysis;
    const FileRecord* root_io = Find(a, "", "IO.SYS", v.img);
    const FileRecord* dir_io = Find(a, "DIR", "IO.SYS", v.img);
    const FileRecord* listed = Find(a, "DIR", "LISTED.TXT", v.img);
    ASSERT_TRUE(root_io && dir_io && listed);
    // The flag takes a positive RunKind as well as a place in the root: with -1 even the root's
    // IO.SYS goes without it.
    EXPECT_EQ(root_io->Has(FileFlags::BootFile), c.run_kind > 0);
    EXPECT_FALSE(dir_io->Has(FileFlags::BootFile));
    EXPECT_EQ(listed->flags & kKeptInPlace, kKeptInPlace);
    // The empty file of the work folder is a file of its own only during stage 1.
    if (c.swap_stage == 0) {
      EXPECT_EQ(a.totals.empty_files, 1);
      EXPECT_TRUE(a.totals.special_files.empty());
    } else {
      EXPECT_EQ(a.totals.empty_files, 0);
      ASSERT_EQ(a.totals.special_files.size(), 1u);
      // Reached through its index in special_files, since a file without clusters cannot be found
      // by first cluster.
      const FileRecord& special = a.files[a.totals.special_files[0]];
      EXPECT_EQ(special.first_cluster, 0u);
      EXPECT_EQ(special.flags & kKeptInPlace, kKeptInPlace);
    }
  }
}

TEST(FileFlagsTest, CategoryTotals) {
  TempDir dir;
  const std::string img = dir.File("cat.img");
  MakeFat(img, 12, 1440, 1);
  for (const char* folder : {"::/WINDOWS", "::/WINDOWS/TEMP", "::/WINDOWS/COOKIES", "::/RECYCLED"})
    Mmd(img, folder);
  PutFile(img, "::/WINDOWS/TEMP/OLD.TMP", Pattern(1000, 1));
  PutFile(img, "::/WINDOWS/TEMP/NEW.TMP", Pattern(3000, 2));
  PutFile(img, "::/WINDOWS/COOKIES/ME@SITE.TXT", Pattern(600, 3));
  PutFile(img, "::/WINDOWS/COOKIES/INDEX.DAT", Pattern(2000, 4));
  PutFile(img, "::/RECYCLED/DC1.TXT", Pattern(1100, 5));
  PutFile(img, "::/RECYCLEDX.TXT", Pattern(900, 6));
  {
    RawVolume raw(img);
    const uint64_t win = raw.FindEntry(0, "WINDOWS");
    const uint64_t temp = raw.FindEntry(raw.bytes[win + 26] | (raw.bytes[win + 27] << 8), "TEMP");
    const uint64_t old =
        raw.FindEntry(raw.bytes[temp + 26] | (raw.bytes[temp + 27] << 8), "OLD.TMP");
    // The write date is the little-endian word 0x2821: year 1980 + 20, month 1, day 1. With today
    // set to 2000-01-09 below, the file is eight days old.
    raw.bytes[old + 24] = 0x21;  // 2000-01-01
    raw.bytes[old + 25] = 0x28;
    raw.Save(img);
  }
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  engine::CategoryFolders& f = d.analysis->categories;
  f.cookies = "C:\\WINDOWS\\COOKIES";
  f.temp = "C:\\WINDOWS\\TEMP";
  f.recycled = "C:\\RECYCLED";
  d.analysis->pass.today = engine::DaysFromCivil(2000, 1, 9);
  ASSERT_TRUE(d.Pass());
  const engine::ScanTotals& t = d.analysis->totals;
  // Totals are in clusters of 512 bytes: OLD.TMP's 1000 bytes make 1 + 1 = 2. INDEX.DAT must not
  // add its four clusters to the cookies, nor RECYCLEDX.TXT its two to the recycle bin, although
  // its path begins with that folder's name.
  EXPECT_EQ(t.temp_files, 1000 / 512 + 1);  // NEW.TMP is dated now: in the future here
  EXPECT_EQ(t.cookies, 600 / 512 + 1);
  EXPECT_EQ(t.recycle_bin, 1100 / 512 + 1);
  EXPECT_EQ(t.downloaded_program_files, 0);
  EXPECT_EQ(t.temporary_internet_files, 0);
}

}  // namespace
}  // namespace sorbek::testkit
