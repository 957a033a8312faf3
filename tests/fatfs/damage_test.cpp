// Damaged structures give errors: never a crash, a hang, or a write outside the volume.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/boot_sector.h"
#include "platform/le.h"
#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::fatfs_test {
namespace {

// A FAT16 volume with a file and a folder made by mtools, and where their entries lie.
struct Damaged : ::testing::Test {
  Volume v{16};
  platform::BootSector b;
  uint64_t file_entry = 0, dir_entry = 0;

  // Finds both entries by scanning the root directory in 32-byte steps for the raw 11-byte short
  // names, padded with spaces and without a dot. The file system is opened again at the end so
  // that it starts from what mtools wrote.
  void SetUp() override {
    testkit::PutFile(v.image, "::/DATA.BIN", testkit::Pattern(10000, 1));
    testkit::Mmd(v.image, "::/SUB");
    testkit::PutFile(v.image, "::/SUB/INNER.TXT", "inner");
    auto s0 = testkit::ReadBytes(v.image, 0, 512);
    std::string error;
    ASSERT_TRUE(platform::ParseBootSector(s0.data(), 16384 * 1024, &b, &error)) << error;
    const uint64_t root = uint64_t(b.first_root_sector) * 512;
    auto dir = testkit::ReadBytes(v.image, root, b.root_dir_sectors * 512);
    for (size_t i = 0; i < dir.size(); i += 32) {
      if (!std::memcmp(&dir[i], "DATA    BIN", 11)) file_entry = root + i;
      if (!std::memcmp(&dir[i], "SUB        ", 11)) dir_entry = root + i;
    }
    // Zero can stand for "not found" because offset 0 holds the boot sector, not a root entry.
    ASSERT_TRUE(file_entry && dir_entry);
    v.Open();
  }
  // Bytes 26 and 27 of an entry hold the low half of its first cluster, which on FAT16 is the
  // whole number.
  uint16_t ClusterAt(uint64_t entry) {
    return platform::Le16(testkit::ReadBytes(v.image, entry + 26, 2).data());
  }
  // Writes the two-byte little-endian entry into both copies of the table, so the damage is the
  // same whichever copy is read.
  void SetFat(uint32_t c, uint16_t value) {
    for (int copy = 0; copy < 2; ++copy)
      testkit::WriteBytes(v.image,
                          (uint64_t(b.first_fat_sector) + copy * b.sectors_per_fat) * 512 + c * 2,
                          {uint8_t(value), uint8_t(value >> 8)});
  }
  void SetEntryCluster(uint64_t entry, uint16_t c) {
    testkit::WriteBytes(v.image, entry + 26, {uint8_t(c), uint8_t(c >> 8)});
  }
  // Whatever lies past the 16 MiB volume. It is empty as long as no write made the image file
  // grow.
  std::string ImageOutsideVolume() { return testkit::ReadFile(v.image).substr(16384 * 1024); }
};

TEST_F(Damaged, LoopingFileChain) {
  uint16_t c = ClusterAt(file_entry);
  // Relies on mtools having placed the file in consecutive clusters of the fresh volume, so that c
  // + 1 is its second one.
  SetFat(c + 1, c);  // the second cluster leads back to the first
  std::string bytes;
  EXPECT_FALSE(v.fs->ReadWholeFile("C:\\DATA.BIN", &bytes));
  EXPECT_EQ(v.fs->GetLastError(), kErrorFileCorrupt);
  // Other files still work, and deleting the damaged one stops at the loop.
  EXPECT_EQ(v.Get("C:\\SUB\\INNER.TXT"), "inner");
  EXPECT_TRUE(v.fs->DeleteFile("C:\\DATA.BIN"));
  v.Put("C:\\NEW.TXT", "fine");
  EXPECT_EQ(testkit::Mtype(v.image, "::/NEW.TXT"), "fine");
}

TEST_F(Damaged, EntryBeyondTheLastCluster) {
  // 0xFFF0 is 65520, while 16384 KiB holds only 32768 sectors and so can't have that many
  // clusters.
  SetEntryCluster(file_entry, 0xFFF0);
  SetEntryCluster(dir_entry, 0xFFF0);
  EXPECT_EQ(v.fs->CreateFile("C:\\DATA.BIN", kGenericRead, 0, kOpenExisting), kInvalidHandleValue);
  EXPECT_EQ(v.fs->GetLastError(), kErrorFileCorrupt);
  platform::FindData f;
  EXPECT_EQ(v.fs->FindFirstFile("C:\\SUB\\*", &f), kInvalidHandleValue);
  EXPECT_EQ(v.fs->GetLastError(), kErrorFileCorrupt);
  // A new entry here would have to go into the folder's bad cluster, whose position lies past the
  // end of the image.
  EXPECT_FALSE(v.fs->WriteWholeFile("C:\\SUB\\X.TXT", "x"));
  EXPECT_TRUE(ImageOutsideVolume().empty());
}

TEST_F(Damaged, FolderWithoutDotEntriesAndLoopingFolder) {
  uint16_t c = ClusterAt(dir_entry);
  const uint64_t cluster_pos = b.ClusterSector(c) * 512;
  // 64 bytes are the two entries "." and "..". A zero first byte also marks the end of a
  // directory, so the folder would look empty if the missing dots were not noticed;
  // RemoveDirectory below must still refuse it.
  testkit::WriteBytes(v.image, cluster_pos, std::vector<uint8_t>(64, 0));
  platform::FindData f;
  EXPECT_EQ(v.fs->FindFirstFile("C:\\SUB\\*", &f), kInvalidHandleValue);
  EXPECT_EQ(v.fs->GetLastError(), kErrorFileCorrupt);
  EXPECT_FALSE(v.fs->RemoveDirectory("C:\\SUB"));

  SetFat(c, c);  // the folder's chain loops on itself
  EXPECT_EQ(v.fs->GetFileAttributes("C:\\SUB\\INNER.TXT"), kInvalidFileAttributes);
  EXPECT_EQ(v.fs->GetLastError(), kErrorFileCorrupt);
  EXPECT_FALSE(v.fs->CreateDirectory("C:\\SUB\\NEW"));
}

TEST_F(Damaged, SizeLargerThanChain) {
  // The size field is at offset 28, low byte first, so these bytes read as 0x00100000, or 1048576,
  // against a chain made for 10000.
  testkit::WriteBytes(v.image, file_entry + 28, {0x00, 0x00, 0x10, 0x00});  // 1 MB
  Handle h = v.fs->CreateFile("C:\\DATA.BIN", kGenericRead, 0, kOpenExisting);
  ASSERT_NE(h, kInvalidHandleValue);
  std::string buf(4096, '\0');
  uint32_t n;
  ASSERT_TRUE(v.fs->ReadFile(h, buf.data(), 4096, &n));  // the part the chain holds reads
  EXPECT_EQ(buf, testkit::Pattern(10000, 1).substr(0, 4096));
  // 20000 is inside the claimed size but past the chain, so the read can't pass for an ordinary
  // end of file.
  v.fs->SetFilePointer(h, 20000, nullptr, kFileBegin);
  EXPECT_FALSE(v.fs->ReadFile(h, buf.data(), 4096, &n));
  EXPECT_EQ(v.fs->GetLastError(), kErrorFileCorrupt);
  v.fs->CloseHandle(h);
}

}  // namespace
}  // namespace sorbek::fatfs_test
