#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::platform {

// One partition of an MBR-partitioned disk: primary ones are numbered 1..4, logical ones
// inside the extended partition 5 onward, as Linux numbers them.
struct Partition {
  int number = 0;
  uint8_t type = 0;
  uint64_t first_sector = 0;  // absolute, in 512-byte sectors
  uint64_t sector_count = 0;
  bool IsFat() const;
};

// Reads a sector-sized reader: returns false when the sector is unreadable.
using SectorReader = bool (*)(void* ctx, uint64_t sector, uint8_t* out512);

// Parses the partition table of sector 0 and the chain of extended boot records.
// Returns false (with an error text) when sector 0 holds no valid partition table.
bool ReadPartitionTable(SectorReader read, void* ctx, uint64_t disk_sectors,
                        std::vector<Partition>* out, std::string* error);

// True when the sector looks like a FAT boot sector (a plausible BIOS parameter block),
// which tells a bare volume image from a partitioned disk. A sector that does not begin
// with a jump instruction is taken only when its whole parameter block is sound (as
// fsck.fat and the Linux kernel take it); `oddity`, when given, then says what was odd.
bool LooksLikeFatBootSector(const uint8_t* sector512, std::string* oddity = nullptr);

}  // namespace sorbek::platform
