// Damaged boot sectors and partition tables: the readers end with a result or a clear
// error, and whatever they accept lies inside the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "engine/disk/chains.h"
#include "engine/disk/volume.h"
#include "platform/le.h"
#include "platform/machine.h"
#include "platform/partition.h"
#include "tests/robustness/damaged_volume.h"

namespace sorbek::testkit {
namespace {

struct BootCase {
  int fat_bits;
  uint64_t kib;
  int cluster_sectors;
  uint32_t seed;
};

class BootSectorFuzz : public testing::TestWithParam<BootCase> {};

// The boot sector alone is damaged; the machine's services and the engine's geometry and
// FAT reading run over it. What they accept must describe clusters inside the volume and
// a FAT that covers every cluster.
TEST_P(BootSectorFuzz, GeometryAcceptedOnlyWhenItFitsTheVolume) {
  const BootCase& c = GetParam();
  DamagedVolume volume(c.fat_bits, c.kib, c.cluster_sectors);
  const std::vector<uint8_t>& pristine = volume.Pristine();
  const uint64_t image_bytes = pristine.size();
  std::mt19937 rng(c.seed);
  Watchdog watchdog(120);
  int accepted = 0;
  for (int iteration = 0; iteration < 150; ++iteration) {
    std::vector<uint8_t> s(pristine.begin(), pristine.begin() + 512);
    const uint64_t flips = 1 + Pick(rng, 6);
    std::string damage;
    std::map<uint64_t, uint8_t> changed;
    for (uint64_t i = 0; i < flips; ++i) {
      const uint64_t at = Pick(rng, 10) == 0 ? 510 + Pick(rng, 2) : 11 + Pick(rng, 79);
      const uint8_t v = Pick(rng, 2) ? static_cast<uint8_t>(rng())
                                     : static_cast<uint8_t>(s[at] ^ (1u << Pick(rng, 8)));
      damage += " " + std::to_string(at) + "=" + std::to_string(v);
      s[at] = v;
      changed[at] = v;
    }
    SCOPED_TRACE("case " + std::to_string(iteration) + ", damage" + damage);
    watchdog.Start("boot sector case " + std::to_string(iteration) + damage);
    volume.ApplyDamage(changed);

    platform::BootSector b;
    std::string error;
    if (platform::ParseBootSector(s.data(), image_bytes, &b, &error)) {
      ++accepted;
      EXPECT_LT(b.first_data_sector, b.total_sectors);
      EXPECT_LE(uint64_t(b.cluster_count) * b.sectors_per_cluster + b.first_data_sector,
                b.total_sectors);
      EXPECT_LE(uint64_t(b.total_sectors) * b.bytes_per_sector, image_bytes);
    } else {
      EXPECT_FALSE(error.empty());
    }

    {
      auto machine = platform::Machine::ForImage(volume.Image(), 0, &error);
      ASSERT_TRUE(machine) << error;
      engine::ErrorState err;
      engine::PlainDiskHost host;
      engine::DiskAccess disk(err, host, 0x80000);
      engine::Volume vol(disk, *machine);
      const int index = engine::DriveIndexOf('C');
      if (!vol.DescribeDrive(index, true).empty()) {
        vol.SetCurrentDrive(index);
        if (disk.OpenVolume(true) && vol.ReadVolumeGeometry(false)) {
          const engine::VolumeGeometry& g = vol.geometry;
          vol.SizeFatTable();
          ASSERT_GE(vol.fat.entry.size(), uint64_t(g.highest_cluster) + 1)
              << "the FAT table does not cover every cluster";
          EXPECT_LE((uint64_t(g.highest_cluster) - 1) * g.sectors_per_cluster + g.first_data_sector,
                    image_bytes / g.bytes_per_sector)
              << "clusters beyond the image";
          if (vol.LoadFat()) {
            vol.BuildFreeRunList();
            engine::ChainWalker walker(vol);
            engine::RunList runs;
            for (uint32_t first = 2; first <= std::min<uint32_t>(g.highest_cluster, 64); ++first) {
              err.ResetErrorState();
              walker.GetChainRuns(first, runs);
              uint32_t count, last;
              walker.GetChainInfo(first, count, last);
            }
            if (g.fat32) walker.GetChainRuns(g.root_first_cluster, runs);
          }
        }
        disk.ReleaseVolume();
      }
    }
    EXPECT_TRUE(volume.ChangedSinceDamage().empty()) << "reading the volume wrote to it";
    volume.Restore();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, BootSectorFuzz,
                         testing::Values(BootCase{12, 360, 1, 1203}, BootCase{16, 2200, 1, 1603},
                                         BootCase{32, 34000, 1, 3203}),
                         [](const auto& info) {
                           return "Fat" + std::to_string(info.param.fat_bits);
                         });

// A disk in memory whose reads are counted.
struct MemoryDisk {
  std::vector<uint8_t> bytes;
  std::map<uint64_t, int> reads;
  static bool Read(void* ctx, uint64_t sector, uint8_t* out) {
    auto* d = static_cast<MemoryDisk*>(ctx);
    ++d->reads[sector];
    if ((sector + 1) * 512 > d->bytes.size()) return false;
    std::memcpy(out, &d->bytes[sector * 512], 512);
    return true;
  }
};

// Writes one partition entry with a type, a start and a size drawn from the cases that
// matter: inside the disk, at the FAT volume, past the end, huge, looping back.
void RandomEntry(std::mt19937& rng, uint8_t* e, uint64_t disk_sectors,
                 const std::vector<uint32_t>& ebrs, uint32_t fat_start, uint32_t fat_sectors,
                 bool link) {
  static const uint8_t kTypes[] = {0x00, 0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E,
                                   0x05, 0x0F, 0x85, 0x83, 0x07, 0x1C};
  std::memset(e, 0, 16);
  e[0] = Pick(rng, 10) == 0 ? static_cast<uint8_t>(rng()) : (Pick(rng, 2) ? 0x80 : 0x00);
  e[4] = link ? kTypes[7 + Pick(rng, 3)] : kTypes[Pick(rng, sizeof kTypes)];
  uint32_t start, count;
  switch (Pick(rng, 5)) {
    case 0:
      start = fat_start;
      count = fat_sectors;
      break;
    case 1:
      start = static_cast<uint32_t>(Pick(rng, disk_sectors));
      count = static_cast<uint32_t>(Pick(rng, disk_sectors));
      break;
    case 2:
      start = static_cast<uint32_t>(disk_sectors - Pick(rng, 8));
      count = 1 + static_cast<uint32_t>(Pick(rng, 64));
      break;
    case 3:
      start = static_cast<uint32_t>(rng());
      count = static_cast<uint32_t>(rng());
      break;
    default:
      start = ebrs.empty() ? 0 : ebrs[Pick(rng, ebrs.size())];
      count = static_cast<uint32_t>(Pick(rng, disk_sectors));
      break;
  }
  platform::PutLe32(e + 8, start);
  platform::PutLe32(e + 12, count);
}

// Partition tables with random entries and chains of extended boot records that loop,
// point past the end or overlap: the parse ends after reading each record at most once,
// and a partition it offers either lies inside the disk or is marked truncated. The
// machine opens a chosen partition only inside the image.
TEST(PartitionFuzz, LoopingAndOutOfRangeTablesEndWithPartitionsInsideTheDisk) {
  TempDir dir;
  const std::string fat_img = dir.File("fat.img");
  MakeFat(fat_img, 12, 256, 1);
  const std::string fat = ReadFile(fat_img);
  const uint64_t disk_sectors = 4096;
  const uint32_t fat_start = 2048;
  const uint32_t fat_sectors = static_cast<uint32_t>(fat.size() / 512);
  std::mt19937 rng(4242);
  Watchdog watchdog(120);
  const std::string disk_img = dir.File("disk.img");
  for (int iteration = 0; iteration < 400; ++iteration) {
    SCOPED_TRACE("case " + std::to_string(iteration));
    watchdog.Start("partition case " + std::to_string(iteration));
    MemoryDisk disk;
    disk.bytes.assign(disk_sectors * 512, 0);
    std::memcpy(&disk.bytes[uint64_t(fat_start) * 512], fat.data(), fat.size());
    // Extended boot records at a few places, some of them at the same sector twice.
    std::vector<uint32_t> ebrs;
    for (uint64_t i = 0, n = Pick(rng, 6); i < n; ++i)
      ebrs.push_back(static_cast<uint32_t>(1 + Pick(rng, 2040)));
    auto sector = [&](uint32_t s) { return &disk.bytes[uint64_t(s) * 512]; };
    for (uint32_t ebr : ebrs) {
      uint8_t* p = sector(ebr);
      std::memset(p + 446, 0, 64);
      RandomEntry(rng, p + 446, disk_sectors, ebrs, fat_start - ebr, fat_sectors, false);
      // The link is relative to the extended partition, which starts at one of the records.
      std::vector<uint32_t> relative;
      for (uint32_t other : ebrs) relative.push_back(other - std::min(other, ebrs[0]));
      RandomEntry(rng, p + 462, disk_sectors, relative, fat_start, fat_sectors, true);
      p[510] = 0x55;
      p[511] = 0xAA;
    }
    uint8_t* mbr = sector(0);
    for (int i = 0; i < 4; ++i)
      RandomEntry(rng, mbr + 446 + 16 * i, disk_sectors, ebrs, fat_start, fat_sectors,
                  Pick(rng, 4) == 0);
    mbr[510] = 0x55;
    mbr[511] = Pick(rng, 20) == 0 ? 0x00 : 0xAA;

    std::vector<platform::Partition> parts;
    std::string error;
    const bool ok =
        platform::ReadPartitionTable(&MemoryDisk::Read, &disk, disk_sectors, &parts, &error);
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
    for (const auto& [at, times] : disk.reads) EXPECT_EQ(times, 1) << "sector " << at;
    std::map<int, int> numbers;
    for (const platform::Partition& p : parts) {
      EXPECT_EQ(++numbers[p.number], 1) << "partition number " << p.number << " twice";
      if (p.sector_count != 0) {
        EXPECT_LE(p.first_sector + p.sector_count, disk_sectors);
      }
    }

    // Every tenth table also through the machine, from an image file.
    if (iteration % 10 != 0) continue;
    WriteFile(disk_img, std::string(disk.bytes.begin(), disk.bytes.end()));
    for (int number = 0; number <= 8; ++number) {
      auto machine = platform::Machine::ForImage(disk_img, number, &error);
      ASSERT_TRUE(machine) << error;
      auto image = machine->DriveImage('C', &error);
      if (!image) {
        EXPECT_FALSE(error.empty());
        continue;
      }
      EXPECT_LE(image->Offset() + image->Size(), disk.bytes.size());
      platform::BootSector b;
      machine->ReadBootSector('C', &b, &error);
      uint32_t spc, bps, free_c, total_c;
      machine->GetDiskFreeSpace("C:\\", &spc, &bps, &free_c, &total_c);
    }
    EXPECT_EQ(ReadFile(disk_img), std::string(disk.bytes.begin(), disk.bytes.end()));
  }
}

}  // namespace
}  // namespace sorbek::testkit
