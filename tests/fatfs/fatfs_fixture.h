/*
 * Supplies the volume that the FAT tests work on: an image file is formatted in a temporary
 * folder, a Machine is built over it and a FileSystem over that. Tests act through the file system
 * or change the image directly with mtools, then compare the two views. Open builds the upper two
 * layers anew and can be called again after the image was edited.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::fatfs_test {

using platform::FileSystem;
using platform::Handle;
using platform::kInvalidHandleValue;
using namespace platform::win32;

// A machine with drive C: on a volume made by mkfs.fat, and the file system over it.
struct Volume {
  // Members are destroyed in reverse order, so the file system goes before the machine it was
  // built on, and the folder goes last.
  testkit::TempDir dir;
  std::string image;
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<FileSystem> fs;

  explicit Volume(int fat_bits, uint64_t kib = 0, int cluster_sectors = 0) {
    image = dir.File("c.img");
    if (kib == 0) kib = fat_bits == 12 ? 1440 : fat_bits == 16 ? 16384 : 66000;
    testkit::MakeFat(image, fat_bits, kib, cluster_sectors);
    Open();
  }
  void Open() {
    // The old file system must go before its machine is replaced below.
    fs.reset();
    std::string error;
    machine = platform::Machine::ForImage(image, 0, &error);
    ASSERT_TRUE(machine) << error;
    fs = std::make_unique<FileSystem>(*machine);
  }
  // Writes a whole file through the file system.
  void Put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(fs->WriteWholeFile(path, bytes)) << path << " error " << fs->GetLastError();
  }
  std::string Get(const std::string& path) {
    std::string bytes;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
    // function.
    EXPECT_TRUE(fs->ReadWholeFile(path, &bytes)) << path << " error " << fs->GetLastError();
    return bytes;
  }
  void ExpectClean() {
    testkit::CommandResult r = testkit::Fsck(image);
    EXPECT_EQ(r.status, 0) << r.output;
  }
};

}  // namespace sorbek::fatfs_test
