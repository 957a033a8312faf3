/*
 * Tests how restore data is treated on a Windows Me drive, and how open files are looked up. The
 * restore tests build a FAT16 image, run a pass over it, release the volume and then read the
 * image back by other means. The lookup test fills the open-file table by hand and runs no pass.
 */
#include <gtest/gtest.h>

#include "engine/disk/disk_access.h"
#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

// A Windows Me machine whose drive holds a system-restore copy of the swap file and
// another file of restore data.
struct MeMachine {
  // Must stay ahead of img, whose initialiser uses it.
  TempDir dir;
  std::string img = dir.File("c.img");
  MeMachine() {
    MakeFat(img, 16, 8192, 1);
    PutFile(img, "::/KEEP.TXT", Pattern(3000, 1));
    Mmd(img, "::/_RESTORE");
    Mmd(img, "::/_RESTORE/TEMP");
    // With 512-byte clusters these 5000 bytes take 10 clusters, and the 1500 bytes of the next
    // file take 3; the tests expect these numbers.
    PutFile(img, "::/_RESTORE/TEMP/WIN386.SWP", Pattern(5000, 2));
    PutFile(img, "::/_RESTORE/TEMP/A0000001.CAB", Pattern(1500, 3));
    WriteFile(dir.File("machine.ini"),
              "[machine]\nwindows_version=4.90.3000\n[drive C]\nimage=c.img\ntype=fixed\n");
  }
};

TEST(RestoreCopy, IsDroppedByAnInteractiveDefragOnWindowsMe) {
  MeMachine m;
  // The chain is noted before the run, because afterwards neither the entry nor its FAT links are
  // there to follow.
  std::vector<uint32_t> copy;
  {
    RawVolume raw(m.img);
    const uint64_t r = raw.FindEntry(0, "_RESTORE");
    const uint64_t t = raw.FindEntry(raw.bytes[r + 26] | (raw.bytes[r + 27] << 8), "TEMP");
    const uint64_t w = raw.FindEntry(raw.bytes[t + 26] | (raw.bytes[t + 27] << 8), "WIN386.SWP");
    copy = raw.Chain(raw.bytes[w + 26] | (raw.bytes[w + 27] << 8));
    ASSERT_EQ(copy.size(), 10u);
  }
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(m.img, m.dir.Path()));
  d.program.InteractiveRun = true;
  d.program.RunKind = 1;
  ASSERT_TRUE(d.Pass()) << d.err.message << " " << d.err.code;
  EXPECT_EQ(d.analysis->totals.restore_clusters, 3);  // the other file of the folder
  for (uint32_t c : copy) EXPECT_EQ(d.CellOf(c), map::CellState::Empty);
  d.disk->ReleaseVolume();

  // A RawVolume holds the image as it was when constructed, so a new one is needed to see what the
  // run wrote.
  RawVolume raw(m.img);
  for (uint32_t c : copy) {
    // Both FAT copies must show the clusters as free.
    EXPECT_EQ(raw.Next(c, 0), 0u);
    EXPECT_EQ(raw.Next(c, 1), 0u);
  }
  CommandResult fsck = Fsck(m.img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const CommandResult listing =
      Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i " + Quote(m.img) + " ::/_RESTORE/TEMP");
  EXPECT_EQ(listing.output.find("WIN386"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("A0000001.CAB"), std::string::npos) << listing.output;
  EXPECT_EQ(Mtype(m.img, "::/_RESTORE/TEMP/A0000001.CAB"), Pattern(1500, 3));
  EXPECT_EQ(Mtype(m.img, "::/KEEP.TXT"), Pattern(3000, 1));
}

TEST(RestoreCopy, IsCountedAsRestoreDataByACheck) {
  MeMachine m;
  const std::string before = ReadFile(m.img);
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(m.img, m.dir.Path()));
  d.program.InteractiveRun = true;
  d.program.RunKind = -1;
  ASSERT_TRUE(d.Pass()) << d.err.message;
  EXPECT_EQ(d.analysis->totals.restore_clusters, 10 + 3);
  d.disk->ReleaseVolume();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole 8 MB images.
  EXPECT_TRUE(ReadFile(m.img) == before);
}

// Names whose hashes collide ("AB" and "B?") are told apart by their full paths.
TEST(OpenFiles, AreFoundByNameHashAndExactPath) {
  TempDir dir;
  const std::string img = dir.File("f.img");
  MakeFat(img, 12, 1440, 1);
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  // The test proves nothing about collisions unless these two names really share a hash.
  ASSERT_EQ(engine::NameHash("AB"), engine::NameHash("B?"));
  engine::OpenFileTable& t = d.disk->open_files;
  const std::pair<std::string, int> open[] = {
      {"C:\\X\\AB", 1}, {"C:\\Y\\AB", 2}, {"C:\\B?", 3}, {"C:\\Z\\ZZ", 1}};
  for (const auto& [path, kind] : open) {
    t.path.push_back(path);
    t.kind.push_back(kind);
    const std::string name = path.substr(path.rfind('\\') + 1);
    t.by_hash.emplace_back(engine::NameHash(name), ++t.count);
  }
  // Sorting by hash, then by number, puts the three colliding entries side by side. The first
  // element is left out of the sort and keeps its place.
  std::sort(t.by_hash.begin() + 1, t.by_hash.end());
  const engine::VolumeAnalysis& a = *d.analysis;
  EXPECT_EQ(a.FindOpenFile("C:\\X\\AB", "AB"), 1);
  EXPECT_EQ(a.FindOpenFile("C:\\Y\\AB", "AB"), 2);
  EXPECT_EQ(a.FindOpenFile("C:\\B?", "B?"), 3);
  EXPECT_EQ(a.FindOpenFile("C:\\Z\\ZZ", "ZZ"), 1);
  // The hash of "AB" is in the table, but no stored path matches, so the result is 0, as for a
  // name that was not added.
  EXPECT_EQ(a.FindOpenFile("C:\\W\\AB", "AB"), 0);
  EXPECT_EQ(a.FindOpenFile("C:\\QQ", "QQ"), 0);
}

}  // namespace
}  // namespace sorbek::testkit
