#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::platform {

// One partition of a partitioned disk. On an MBR disk primary ones are numbered 1..4,
// logical ones inside the extended partition 5 onward; on a GPT disk by their slot in the
// table from 1; as Linux numbers them.
struct Partition {
  int number = 0;
  uint8_t type = 0;           // MBR type byte (EEh for the protective entry of a GPT disk)
  std::string type_guid;      // GPT: the type's GUID in lower case; empty on an MBR disk
  uint64_t first_sector = 0;  // absolute, in 512-byte sectors
  uint64_t sector_count = 0;
  // A FAT type: on a GPT disk the EFI system partition and Microsoft basic data (which
  // may hold another file system too: its boot sector tells).
  bool IsFat() const;
  // "0Ch", or the GUID on a GPT disk.
  std::string TypeText() const;
};

// The protective entry that stands for a GPT in sector 0.
inline constexpr uint8_t kGptProtective = 0xEE;

// Reads a sector-sized reader: returns false when the sector is unreadable.
using SectorReader = bool (*)(void* ctx, uint64_t sector, uint8_t* out512);

// Parses the partition table of sector 0 and the chain of extended boot records.
// Returns false (with an error text) when sector 0 holds no valid partition table.
// `containers`, when given, gets the extended partitions of sector 0 (which hold the
// logical ones and their boot records).
bool ReadPartitionTable(SectorReader read, void* ctx, uint64_t disk_sectors,
                        std::vector<Partition>* out, std::string* error,
                        std::vector<Partition>* containers = nullptr);

// The partitions (and extended containers) whose sectors share any with `chosen`; an
// extended container counts only against a partition outside it (a primary one). A
// partition cut off by the end of the disk (no sector count) counts against none.
std::vector<const Partition*> OverlappingPartitions(const Partition& chosen,
                                                    const std::vector<Partition>& parts,
                                                    const std::vector<Partition>& containers);

// True when the sector looks like a FAT boot sector (a plausible BIOS parameter block),
// which tells a bare volume image from a partitioned disk. A sector that does not begin
// with a jump instruction is taken only when its whole parameter block is sound (as
// fsck.fat and the Linux kernel take it); `oddity`, when given, then says what was odd.
bool LooksLikeFatBootSector(const uint8_t* sector512, std::string* oddity = nullptr);

}  // namespace sorbek::platform
