#pragma once
#include <cstdint>
#include <string>

namespace sorbek::platform {

enum class FatType { kFat12, kFat16, kFat32 };
const char* FatTypeName(FatType t);  // "FAT12", "FAT16", "FAT32"

// The BIOS parameter block of a FAT boot sector and what follows from it.
struct BootSector {
  uint16_t bytes_per_sector = 0;
  uint8_t sectors_per_cluster = 0;
  uint16_t reserved_sectors = 0;
  uint8_t fat_count = 0;
  uint16_t root_entries = 0;
  uint32_t total_sectors = 0;
  uint8_t media = 0;
  uint32_t sectors_per_fat = 0;
  uint32_t root_cluster = 0;        // FAT32 only
  uint16_t fsinfo_sector = 0;       // FAT32 only; 0 or FFFFh when absent
  uint16_t backup_boot_sector = 0;  // FAT32 only
  uint32_t serial = 0;
  std::string label;  // from the boot sector, right-trimmed
  std::string oddity;  // what was unusual about a boot sector taken all the same; or empty
  FatType type = FatType::kFat12;
  uint32_t root_dir_sectors = 0;  // FAT12/16
  uint32_t first_fat_sector = 0;
  uint32_t first_root_sector = 0;  // FAT12/16
  uint32_t first_data_sector = 0;
  uint32_t cluster_count = 0;
  // The leading sectors of a FAT that hold the entries of clusters 0 to the last one. A FAT
  // may be larger than the volume needs; the sectors after these describe no cluster and
  // are never read or written.
  uint32_t fat_sectors_used = 0;
  uint32_t BytesPerCluster() const { return uint32_t(bytes_per_sector) * sectors_per_cluster; }
  uint64_t ClusterSector(uint32_t c) const {
    return uint64_t(c - 2) * sectors_per_cluster + first_data_sector;
  }
};

// Parses and checks a boot sector read from a volume of `volume_bytes` bytes. On failure
// `error` says in plain words what is wrong (no FAT volume, truncated image, ...).
// The sectors of a FAT of `type` that hold the entries of clusters 0 to `highest_cluster`,
// at most `sectors_per_fat`.
uint32_t FatSectorsUsed(FatType type, uint32_t highest_cluster, uint32_t bytes_per_sector,
                        uint32_t sectors_per_fat);

bool ParseBootSector(const uint8_t* sector, uint64_t volume_bytes, BootSector* out,
                     std::string* error);

}  // namespace sorbek::platform
