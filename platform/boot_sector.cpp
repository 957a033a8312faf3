/*
 * Turns the raw bytes of a FAT boot sector into a BootSector with the layout that follows from it:
 * where the FATs, the root folder and the data begin, how many clusters there are and which FAT
 * type applies. ParseBootSector reads the stored fields first, then computes the layout, testing
 * it on the way. A false answer leaves the output partly filled, with the reason in the error
 * text.
 */
#include "platform/boot_sector.h"

#include <algorithm>

#include "platform/le.h"
#include "platform/partition.h"

namespace sorbek::platform {

const char* FatTypeName(FatType t) {
  switch (t) {
    case FatType::kFat12:
      return "FAT12";
    case FatType::kFat16:
      return "FAT16";
    case FatType::kFat32:
      return "FAT32";
  }
  return "FAT";
}

uint32_t FatSectorsUsed(FatType type, uint32_t highest_cluster, uint32_t bytes_per_sector,
                        uint32_t sectors_per_fat) {
  const uint64_t entries = uint64_t(highest_cluster) + 1;
  // FAT12 packs two entries into three bytes, rounded up here. A floppy whose highest cluster is
  // 2848 has 2849 entries, so 4274 bytes and 9 sectors of 512.
  const uint64_t bytes = type == FatType::kFat32   ? entries * 4
                         : type == FatType::kFat16 ? entries * 2
                                                   : (entries * 3 + 1) / 2;
  const uint64_t sectors = (bytes + bytes_per_sector - 1) / bytes_per_sector;
  return static_cast<uint32_t>(std::min<uint64_t>(sectors, sectors_per_fat));
}

bool ParseBootSector(const uint8_t* s, uint64_t volume_bytes, BootSector* b, std::string* error) {
  // Only oddity is reset, so pass a fresh BootSector: serial, label and the FAT32 fields keep
  // their old values when the sector does not supply them.
  b->oddity.clear();
  if (!LooksLikeFatBootSector(s, &b->oddity)) {
    *error = "not a FAT volume (no valid boot sector)";
    return false;
  }
  b->bytes_per_sector = Le16(s + 11);
  b->sectors_per_cluster = s[13];
  b->reserved_sectors = Le16(s + 14);
  b->fat_count = s[16];
  b->root_entries = Le16(s + 17);
  b->total_sectors = Le16(s + 19);
  b->media = s[21];
  if (b->total_sectors == 0) b->total_sectors = Le32(s + 32);
  uint32_t spf16 = Le16(s + 22);
  const uint8_t* ext;
  // A zero 16-bit FAT size marks the FAT32 layout, which has its own fields from offset 36 and
  // moves the extended part (serial, label) to 64.
  if (spf16 == 0) {
    b->sectors_per_fat = Le32(s + 36);
    b->root_cluster = Le32(s + 44);
    b->fsinfo_sector = Le16(s + 48);
    b->backup_boot_sector = Le16(s + 50);
    ext = s + 64;
  } else {
    b->sectors_per_fat = spf16;
    ext = s + 36;
  }
  if (ext[2] == 0x29) {
    b->serial = Le32(ext + 3);
    std::string label(reinterpret_cast<const char*>(ext + 7), 11);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    b->label = label;
  }
  if (b->total_sectors == 0 || b->sectors_per_fat == 0) {
    *error = "not a FAT volume (the boot sector gives no size)";
    return false;
  }
  const uint32_t bps = b->bytes_per_sector;
  b->root_dir_sectors = (uint32_t(b->root_entries) * 32 + bps - 1) / bps;
  b->first_fat_sector = b->reserved_sectors;
  // Summed in 64 bits, since the FAT count times a 32-bit FAT size can overflow 32 bits. The
  // narrowed values are exact once first_data is below total_sectors.
  uint64_t meta = uint64_t(b->reserved_sectors) + uint64_t(b->fat_count) * b->sectors_per_fat;
  b->first_root_sector = static_cast<uint32_t>(meta);
  uint64_t first_data = meta + b->root_dir_sectors;
  if (first_data >= b->total_sectors) {
    *error = "not a FAT volume (no room for data after the FATs)";
    return false;
  }
  b->first_data_sector = static_cast<uint32_t>(first_data);
  // For a 1.44 MB floppy, 1 reserved + 2 * 9 FAT + 14 root sectors put the data at sector 33, and
  // (2880 - 33) / 1 gives 2847 clusters.
  b->cluster_count =
      static_cast<uint32_t>((b->total_sectors - first_data) / b->sectors_per_cluster);
  if (spf16 == 0) {
    b->type = FatType::kFat32;
  } else {
    b->type = b->cluster_count < 4085 ? FatType::kFat12 : FatType::kFat16;
  }
  // The FAT must be able to describe every cluster.
  uint64_t fat_bytes = uint64_t(b->sectors_per_fat) * bps;
  uint64_t entries = b->type == FatType::kFat32   ? fat_bytes / 4
                     : b->type == FatType::kFat16 ? fat_bytes / 2
                                                  : fat_bytes * 2 / 3;
  // Clusters are numbered from 2, so the FAT needs two entries more than there are clusters, and
  // the highest number is cluster_count + 1.
  if (b->cluster_count == 0 || entries < uint64_t(b->cluster_count) + 2) {
    *error = "not a FAT volume (the FAT is too small for the volume)";
    return false;
  }
  b->fat_sectors_used =
      FatSectorsUsed(b->type, b->cluster_count + 1, bps, b->sectors_per_fat);
  if (b->type == FatType::kFat32 &&
      (b->root_cluster < 2 || b->root_cluster > b->cluster_count + 1)) {
    *error = "damaged FAT32 boot sector (root folder cluster out of range)";
    return false;
  }
  if (uint64_t(b->total_sectors) * bps > volume_bytes) {
    *error = "the image is truncated: the boot sector describes " +
             std::to_string(uint64_t(b->total_sectors) * bps) + " bytes but only " +
             std::to_string(volume_bytes) + " are there";
    return false;
  }
  return true;
}

}  // namespace sorbek::platform
