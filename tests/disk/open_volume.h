#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/disk/volume.h"
#include "platform/machine.h"

namespace sorbek::testkit {

// A volume of an image file opened with the level-1 lock and its FAT loaded, as a drive
// operation holds it.
struct OpenedVolume {
  std::unique_ptr<platform::Machine> machine;
  engine::ErrorState err;
  engine::PlainDiskHost host;
  std::unique_ptr<engine::DiskAccess> disk;
  std::unique_ptr<engine::Volume> volume;

  explicit OpenedVolume(const std::string& image, int partition = 0) {
    std::string error;
    machine = platform::Machine::ForImage(image, partition, &error);
    EXPECT_TRUE(machine) << error;
    disk = std::make_unique<engine::DiskAccess>(err, host, 0x100000);
    volume = std::make_unique<engine::Volume>(*disk, *machine);
    EXPECT_FALSE(volume->DescribeDrive(1, true).empty());
    volume->SetCurrentDrive(1);
    EXPECT_TRUE(disk->OpenVolume(true));
    EXPECT_TRUE(volume->ReadVolumeGeometry(true));
    volume->SizeFatTable();
    EXPECT_TRUE(volume->LoadFat());
  }
  ~OpenedVolume() {
    volume.reset();
    disk.reset();
  }
};

}  // namespace sorbek::testkit
