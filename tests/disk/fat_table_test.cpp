#include <gtest/gtest.h>

#include "engine/disk/chains.h"
#include "platform/boot_sector.h"
#include "tests/disk/open_volume.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::engine {
namespace {

using testkit::OpenedVolume;

// Sector indexes (512 bytes) where two images differ.
std::vector<size_t> ChangedSectors(const std::string& a, const std::string& b) {
  std::vector<size_t> out;
  for (size_t s = 0; s * 512 < a.size(); ++s)
    if (a.compare(s * 512, 512, b, s * 512, 512) != 0) out.push_back(s);
  return out;
}

TEST(FatTable, Fat12EntriesAcrossASectorBoundaryKeepTheirNeighbours) {
  testkit::TempDir dir;
  const std::string img = dir.File("floppy.img");
  testkit::MakeFat(img, 12, 1440);
  const std::string content = testkit::Pattern(400 * 512, 1);
  testkit::PutFile(img, "::/BIG.BIN", content);
  const std::string before = testkit::ReadFile(img);
  {
    OpenedVolume v(img);
    Volume& vol = *v.volume;
    // Entry 341 is odd and starts in the last byte of FAT sector 0.
    ASSERT_EQ(vol.fat.Get(340), 341u);
    ASSERT_EQ(vol.fat.Get(341), 342u);
    ASSERT_EQ(vol.fat.Get(342), 343u);
    RunList runs;
    EXPECT_EQ(ChainWalker(vol).GetChainRuns(2, runs), 400u);

    ASSERT_TRUE(v.disk->AcquireWriteLock(false));
    vol.fat.Set(341, 0xABC);
    ASSERT_TRUE(vol.WriteFatRange(341, 1));
    v.disk->ReleaseWriteLock();
  }
  const uint32_t fat1 = 512, fat2 = 512 + 9 * 512;
  for (uint32_t base : {fat1, fat2}) {
    auto b = testkit::ReadBytes(img, base + 510, 4);
    EXPECT_EQ(b[0], 0x55);  // entry 340 = 0x155: low byte
    EXPECT_EQ(b[1], 0xC1);  // its high nibble 1, entry 341's low nibble C
    EXPECT_EQ(b[2], 0xAB);  // entry 341's upper 8 bits
    EXPECT_EQ(b[3], 0x57);  // entry 342 = 0x157 untouched
  }
  {
    OpenedVolume v(img);
    EXPECT_EQ(v.volume->fat.Get(340), 341u);
    EXPECT_EQ(v.volume->fat.Get(341), 0xABCu);
    EXPECT_EQ(v.volume->fat.Get(342), 343u);
    ASSERT_TRUE(v.disk->AcquireWriteLock(false));
    v.volume->fat.Set(341, 342);
    ASSERT_TRUE(v.volume->WriteFatRange(341, 1));
    v.disk->ReleaseWriteLock();
  }
  EXPECT_EQ(testkit::ReadFile(img), before);
  EXPECT_EQ(testkit::Fsck(img).status, 0);
}

TEST(FatTable, Fat16MarksWidenOnLoadAndNarrowOnWrite) {
  testkit::TempDir dir;
  const std::string img = dir.File("fat16.img");
  testkit::MakeFat(img, 16, 20000, 4);
  testkit::PutFile(img, "::/A.TXT", testkit::Pattern(5000, 2));
  // Mark cluster 100 bad in both FATs, as a surface scan would.
  const uint32_t fat1 = 4 * 512, spf = 40;
  for (uint32_t base : {fat1, fat1 + spf * 512}) testkit::WriteBytes(img, base + 200, {0xF7, 0xFF});
  const std::string before = testkit::ReadFile(img);
  OpenedVolume v(img);
  Volume& vol = *v.volume;
  EXPECT_EQ(vol.geometry.type, FatType::kFat16);
  EXPECT_EQ(vol.fat.entry[100], kFatBad);
  EXPECT_EQ(vol.fat.entry[4], 0x0FFFFFFFu);  // A.TXT: clusters 2..4, ends with FFFFh
  ASSERT_TRUE(v.disk->AcquireWriteLock(false));
  ASSERT_TRUE(vol.WriteFatRange(0, vol.geometry.highest_cluster + 1));
  v.disk->ReleaseWriteLock();
  v.disk->ReleaseVolume();
  EXPECT_EQ(testkit::ReadFile(img), before);
}

TEST(FatTable, OneChangedFat32EntryWritesOneSectorOfEachFat) {
  testkit::TempDir dir;
  const std::string img = dir.File("fat32.img");
  testkit::MakeFat(img, 32, 66000, 1);
  testkit::PutFile(img, "::/A.TXT", testkit::Pattern(3000, 3));
  const std::string before = testkit::ReadFile(img);
  uint32_t reserved, spf, fsinfo;
  {
    OpenedVolume v(img);
    Volume& vol = *v.volume;
    reserved = vol.geometry.reserved_sectors;
    spf = vol.geometry.sectors_per_fat;
    fsinfo = vol.geometry.fsinfo_sector;
    ASSERT_TRUE(v.disk->AcquireWriteLock(false));
    // Entry 300 lies in FAT sector 2 (128 entries a sector).
    vol.fat.Set(300, kFatEnd);
    ASSERT_TRUE(vol.WriteFatRange(300, 1));
    // Before the lock goes, only the FAT sector and the summary (marked unknown) changed.
    std::vector<size_t> changed = ChangedSectors(before, testkit::ReadFile(img));
    EXPECT_EQ(changed, (std::vector<size_t>{fsinfo, reserved + 2, reserved + spf + 2}));
    vol.fat.Set(300, 0);
    ASSERT_TRUE(vol.WriteFatRange(300, 1));
    v.disk->ReleaseWriteLock();
  }
  // The summary is right again once the lock is released.
  EXPECT_EQ(testkit::Fsck(img).status, 0) << testkit::Fsck(img).output;
  EXPECT_EQ(testkit::Mtype(img, "::/A.TXT"), testkit::Pattern(3000, 3));
}

TEST(FatTable, Fat32SummaryIsCorrectAfterTheEngineChangesTheFat) {
  testkit::TempDir dir;
  const std::string img = dir.File("fat32.img");
  testkit::MakeFat(img, 32, 66000, 1);
  {
    OpenedVolume v(img);
    Volume& vol = *v.volume;
    ASSERT_TRUE(v.disk->AcquireWriteLock(false));
    // A new one-cluster chain with a bad mark elsewhere: the free count drops by two.
    vol.fat.Set(50, kFatBad);
    vol.fat.Set(3, kFatBad);
    ASSERT_TRUE(vol.WriteFatRange(3, 48));
    v.disk->ReleaseWriteLock();
  }
  testkit::CommandResult r = testkit::Fsck(img);
  EXPECT_EQ(r.status, 0) << r.output;
  auto fsinfo = testkit::ReadBytes(img, 512 + 488, 8);
  uint32_t free_count = fsinfo[0] | fsinfo[1] << 8 | fsinfo[2] << 16 | uint32_t(fsinfo[3]) << 24;
  uint32_t hint = fsinfo[4] | fsinfo[5] << 8 | fsinfo[6] << 16 | uint32_t(fsinfo[7]) << 24;
  OpenedVolume v(img);
  EXPECT_EQ(free_count, v.volume->CountFreeClusters());
  EXPECT_EQ(hint, 4u);
}

// A volume of exactly 4085 clusters is FAT16 for mkfs.fat, fsck.fat, mtools and the
// machine's own file system; the engine must read its FAT the same way, or every chain it
// follows (and every FAT sector it writes back) would be wrong.
TEST(FatTable, VolumeOf4085ClustersIsReadAsFat16) {
  testkit::TempDir dir;
  const std::string img = dir.File("edge.img");
  // mkfs.fat keeps a safety margin above 4085 clusters; shrink its volume to the edge.
  testkit::MakeFat(img, 16, 2080, 1);
  std::vector<uint8_t> s0 = testkit::ReadBytes(img, 0, 512);
  std::string error;
  platform::BootSector b;
  ASSERT_TRUE(platform::ParseBootSector(s0.data(), 2080 * 1024, &b, &error)) << error;
  ASSERT_GT(b.cluster_count, 4085u);
  const uint32_t total = b.total_sectors - (b.cluster_count - 4085);
  ASSERT_LT(total, 0x10000u);
  testkit::WriteBytes(img, 19, {uint8_t(total), uint8_t(total >> 8)});
  const std::string truncate =
      "truncate -s " + std::to_string(uint64_t(total) * 512) + " " + testkit::Quote(img);
  ASSERT_EQ(testkit::Shell(truncate).status, 0);
  const std::string content = testkit::Pattern(9000, 4);
  testkit::PutFile(img, "::/FILE.BIN", content);
  testkit::CommandResult fsck = testkit::Fsck(img, true);
  ASSERT_EQ(fsck.status, 0) << fsck.output;
  ASSERT_NE(fsck.output.find("4085 data clusters"), std::string::npos) << fsck.output;
  ASSERT_NE(fsck.output.find("16 bit entries"), std::string::npos) << fsck.output;

  OpenedVolume v(img);
  Volume& vol = *v.volume;
  EXPECT_EQ(vol.geometry.cluster_count, 4085u);
  EXPECT_EQ(vol.geometry.type, FatType::kFat16);
  RunList runs;
  EXPECT_EQ(ChainWalker(vol).GetChainRuns(2, runs), 18u);  // 9000 bytes in 512-byte clusters
  EXPECT_FALSE(v.err.abort) << v.err.message;
  EXPECT_EQ(vol.CountFreeClusters(), 4085u - 18u);
}

TEST(FreeRuns, RunsFromTheFatWithTheLastReachingTheHighestCluster) {
  FatTable fat;
  fat.entry.assign(40, 0);
  for (uint32_t c : {2u, 3u, 10u, 20u, 21u}) fat.entry[c] = kFatEnd;
  ErrorState err;
  PlainDiskHost host;
  DiskAccess disk(err, host, 0x100000);
  std::string error;
  auto machine = platform::Machine::ForImage("/dev/null", 0, &error);
  ASSERT_TRUE(machine) << error;
  Volume vol(disk, *machine);
  vol.fat = fat;
  vol.geometry.highest_cluster = 30;
  EXPECT_EQ(vol.BuildFreeRunList(), 3u);
  const FreeRunList& fr = vol.free_runs;
  EXPECT_EQ(fr.cursor, 1u);
  EXPECT_EQ(fr.start[1], 4u);
  EXPECT_EQ(fr.length[1], 6u);
  EXPECT_EQ(fr.start[2], 11u);
  EXPECT_EQ(fr.length[2], 9u);
  EXPECT_EQ(fr.start[3], 22u);
  EXPECT_EQ(fr.length[3], 9u);  // 22 .. 30
}

}  // namespace
}  // namespace sorbek::engine

namespace sorbek::engine {
namespace {

// A root folder whose entry count ends inside a sector still takes that whole sector.
TEST(Geometry, RootFolderEndingInsideASectorTakesTheWholeSector) {
  testkit::TempDir dir;
  const std::string img = dir.File("v.img");
  testkit::MakeFat(img, 16, 20000, 4, "-r 512");
  const std::string content = testkit::Pattern(4096, 5);
  testkit::PutFile(img, "::/A.TXT", content);
  testkit::WriteBytes(img, 17, {0xF4, 0x01});  // 500 root entries: 31.25 sectors
  OpenedVolume v(img);
  const VolumeGeometry& g = v.volume->geometry;
  EXPECT_EQ(g.first_data_sector, g.root_first_sector + 32);
  std::vector<uint8_t> data(4096);
  ASSERT_TRUE(v.disk->ReadSectors(v.volume->ClusterToSector(2), data.data(), 8));
  EXPECT_EQ(std::string(data.begin(), data.end()), content);
}

// A FAT32 volume whose FAT size field claims 600,000 sectors (300 MB per FAT) though its
// 130,000 clusters need about 1,000: the sectors after those describe no cluster. The
// commands read and hold only the entries of clusters that exist, in memory that the
// volume's size bounds, and never write the rest of the FAT.
TEST(FatTable, AFatLargerThanTheVolumeNeedsIsReadOnlyAsFarAsItsClusters) {
  testkit::TempDir dir;
  const std::string small = dir.File("small.img"), img = dir.File("big.img");
  testkit::MakeFat(small, 32, 66000, 1);
  testkit::Mmd(small, "::/DIR");
  testkit::PutFile(small, "::/DIR/A.BIN", testkit::Pattern(30000, 1));
  testkit::PutFile(small, "::/B.BIN", testkit::Pattern(50000, 2));
  testkit::PutFile(small, "::/DIR/C.BIN", testkit::Pattern(20000, 3));
  testkit::Mdel(small, "::/DIR/A.BIN");
  testkit::PutFile(small, "::/D.BIN", testkit::Pattern(90000, 4));  // in two pieces

  platform::BootSector b;
  std::string why;
  const std::string s0 = testkit::ReadFile(small).substr(0, 512);
  ASSERT_TRUE(platform::ParseBootSector(reinterpret_cast<const uint8_t*>(s0.data()),
                                        uint64_t(66000) * 1024, &b, &why))
      << why;
  const uint64_t r = b.reserved_sectors, f = b.sectors_per_fat, n = 600000;
  const uint64_t data = b.total_sectors - r - 2 * f;
  auto dd = [&](uint64_t skip, uint64_t seek, const std::string& count) {
    ASSERT_EQ(testkit::Shell("dd if=" + testkit::Quote(small) + " of=" + testkit::Quote(img) +
                             " bs=512 skip=" + std::to_string(skip) + " seek=" +
                             std::to_string(seek) + count + " conv=notrunc,sparse status=none")
                  .status,
              0);
  };
  dd(0, 0, " count=" + std::to_string(r));
  dd(r, r, " count=" + std::to_string(f));
  dd(r + f, r + n, " count=" + std::to_string(f));
  dd(r + 2 * f, r + 2 * n, "");
  // The new sizes, in the boot sector and its backup.
  for (uint64_t sector : {uint64_t(0), uint64_t(b.backup_boot_sector)}) {
    std::vector<uint8_t> field(4);
    for (int i = 0; i < 4; ++i) field[i] = uint8_t((r + 2 * n + data) >> (8 * i));
    testkit::WriteBytes(img, sector * 512 + 32, field);
    for (int i = 0; i < 4; ++i) field[i] = uint8_t(n >> (8 * i));
    testkit::WriteBytes(img, sector * 512 + 36, field);
  }
  ASSERT_EQ(testkit::Fsck(img).status, 0) << testkit::Fsck(img, true).output;
  auto tail_sha = [&] {
    std::string out;
    for (uint64_t copy = 0; copy < 2; ++copy)
      out += testkit::Shell("dd if=" + testkit::Quote(img) + " bs=512 skip=" +
                            std::to_string(r + copy * n + f) + " count=" +
                            std::to_string(n - f) + " status=none | sha256sum")
                 .output;
    return out;
  };
  const std::string tail = tail_sha();

  // 400 MB of address space: far less than one whole FAT read twice.
  const std::string cli = "ulimit -v 400000; " + testkit::Quote(testkit::CliPath());
  for (const char* command : {"info", "analyze", "files", "defrag", "check"}) {
    SCOPED_TRACE(command);
    testkit::CommandResult run =
        testkit::Shell(cli + " " + command + " " + testkit::Quote(img) + " </dev/null 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
  }
  EXPECT_EQ(testkit::Fsck(img).status, 0) << testkit::Fsck(img, true).output;
  EXPECT_EQ(testkit::Mtype(img, "::/B.BIN"), testkit::Pattern(50000, 2));
  EXPECT_EQ(testkit::Mtype(img, "::/DIR/C.BIN"), testkit::Pattern(20000, 3));
  EXPECT_EQ(testkit::Mtype(img, "::/D.BIN"), testkit::Pattern(90000, 4));
  EXPECT_EQ(tail_sha(), tail);
  EXPECT_EQ(testkit::Shell(testkit::Quote(testkit::CliPath()) + " files " + testkit::Quote(img) +
                           " --fragmented")
                .output.find("D.BIN"),
            std::string::npos);
}

}  // namespace
}  // namespace sorbek::engine
