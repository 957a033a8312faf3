// New volumes made by FormatImageFile pass fsck.fat and work with mtools and with us.
#include "platform/fatfs/format.h"

#include <gtest/gtest.h>

#include "platform/boot_sector.h"
#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::fatfs_test {
namespace {

TEST(Format, VolumesOfEachWidthAreSound) {
  // Zero in bits or spc leaves that choice to the formatter.
  struct Case {
    int bits;
    uint64_t kib;
    uint32_t spc;
  };
  // The sizes have to suit the widths. For {12, 8192, 4}, 16384 sectors in fours give at most 4096
  // clusters, and the tables and root directory bring that below the 4085 where FAT16 begins. For
  // {32, 300000, 8}, 600000 / 8 = 75000 clusters, above the 65525 FAT32 needs.
  const Case cases[] = {{12, 360, 0},    {12, 1440, 1}, {12, 8192, 4},  {16, 16384, 0},
                        {16, 65536, 4},  {16, 4200, 1}, {32, 40000, 1}, {32, 131072, 0},
                        {32, 300000, 8}, {0, 1440, 0},  {0, 100000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.kib) + " KB, spc " +
                 std::to_string(c.spc));
    testkit::TempDir dir;
    const std::string image = dir.File("v.img");
    platform::FormatOptions o;
    o.fat_bits = c.bits;
    o.sectors_per_cluster = c.spc;
    o.label = "Sorbek";
    std::string error;
    ASSERT_TRUE(platform::FormatImageFile(image, c.kib * 1024, o, &error)) << error;
    testkit::CommandResult r = testkit::Fsck(image, true);
    EXPECT_EQ(r.status, 0) << r.output;
    // The width is compared only when the row asked for one.
    if (c.bits)
      EXPECT_NE(r.output.find(std::to_string(c.bits) + " bit entries"), std::string::npos)
          << r.output;

    auto machine = platform::Machine::ForImage(image, 0, &error);
    ASSERT_TRUE(machine) << error;
    std::string label, name;
    uint32_t serial;
    ASSERT_TRUE(machine->GetVolumeInformation("C:\\", &label, &serial, &name));
    // The label was given as "Sorbek" and is stored in upper case.
    EXPECT_EQ(label, "SORBEK");
    FileSystem fs(*machine);
    uint32_t spc, bps, free_c, total;
    ASSERT_TRUE(fs.GetDiskFreeSpace("C:\\", &spc, &bps, &free_c, &total));
    // A FAT32 root directory is an ordinary chain and takes one cluster of a new volume; FAT12 and
    // FAT16 keep the root in an area of its own. Neither row with 0 bits is above 600000 KB, so
    // both expect every cluster free.
    EXPECT_EQ(free_c, total - (c.bits == 32 || (c.bits == 0 && c.kib > 600000) ? 1 : 0));
    ASSERT_TRUE(fs.CreateDirectory("C:\\New Folder"));
    ASSERT_TRUE(fs.WriteWholeFile("C:\\New Folder\\Data file.bin", testkit::Pattern(50000, 4)));
    // mtools writes here while fs is open, and the read below must still find the new file.
    testkit::PutFile(image, "::/FROMMT.TXT", "mtools");
    EXPECT_EQ(testkit::Mtype(image, "::/New Folder/Data file.bin"), testkit::Pattern(50000, 4));
    std::string back;
    EXPECT_TRUE(fs.ReadWholeFile("C:\\FROMMT.TXT", &back));
    EXPECT_EQ(back, "mtools");
    r = testkit::Fsck(image);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST(Format, RefusesSizesOutsideTheWidth) {
  testkit::TempDir dir;
  std::string error;
  platform::FormatOptions o;
  o.fat_bits = 32;
  // 4 MiB is 8192 sectors, far too few for the clusters FAT32 needs even at one sector each.
  EXPECT_FALSE(platform::FormatImageFile(dir.File("a.img"), 4 << 20, o, &error));
  EXPECT_NE(error.find("FAT32"), std::string::npos) << error;
  o.fat_bits = 12;
  o.sectors_per_cluster = 1;
  // 100 MiB at one sector per cluster would be about 204800 clusters, beyond what FAT12 can
  // number.
  EXPECT_FALSE(platform::FormatImageFile(dir.File("b.img"), 100 << 20, o, &error));
  // Sectors per cluster must be a power of two, so 3 is refused whatever the size.
  o.sectors_per_cluster = 3;
  EXPECT_FALSE(platform::FormatImageFile(dir.File("c.img"), 1 << 20, o, &error));
  // Options are reset so that the label, with its "*", is the only thing left to refuse.
  o = platform::FormatOptions();
  o.label = "BAD*LABEL";
  EXPECT_FALSE(platform::FormatImageFile(dir.File("d.img"), 1 << 20, o, &error));
}

TEST(Format, MachineReportsTheRootLabelOverTheBootSector) {
  Volume v(16);
  testkit::Shell("MTOOLS_SKIP_CHECK=1 mlabel -i " + testkit::Quote(v.image) + " ::ROOTLABEL");
  // The boot sector's copy says something else.
  const std::string boot = "BOOTLABEL  ";
  // On FAT12 and FAT16 the boot sector's label is the 11 bytes at offset 43, padded with spaces.
  // FAT32 keeps it elsewhere, so this needs the 16-bit volume made above.
  testkit::WriteBytes(v.image, 43, std::vector<uint8_t>(boot.begin(), boot.end()));
  v.Open();
  std::string label, name;
  uint32_t serial;
  ASSERT_TRUE(v.machine->GetVolumeInformation("C:\\", &label, &serial, &name));
  EXPECT_EQ(label, "ROOTLABEL");
  // The machine and the file system each answer this query, and they must agree on the root entry.
  ASSERT_TRUE(v.fs->GetVolumeInformation("C:\\", &label, &serial, &name));
  EXPECT_EQ(label, "ROOTLABEL");
}

}  // namespace
}  // namespace sorbek::fatfs_test
