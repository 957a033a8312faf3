/*
 * Tells FAT boot sectors from partitioned disks and turns an MBR with its chain of extended boot
 * records into one flat partition list. Sectors arrive through the caller's read function, so no
 * disk is opened here. Extended entries go to a separate container list, which the overlap check
 * later weighs against primary partitions. An entry running past the end of the disk stays listed
 * with a sector count of 0, and the overlap check then passes over it.
 */
#include "platform/partition.h"

#include <cstdio>
#include <set>

#include "platform/le.h"

namespace sorbek::platform {

// A GUID, when present, decides alone and the type byte is not looked at. The comparison is exact,
// so it relies on type_guid being in lower case.
bool Partition::IsFat() const {
  if (!type_guid.empty())
    return type_guid == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" ||  // EFI system partition
           type_guid == "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";    // basic data
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:  // hidden forms
    case 0xEF:  // EFI system partition, FAT by definition
      return true;
    default:
      return false;
  }
}

std::string Partition::TypeText() const {
  if (!type_guid.empty()) return type_guid;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02Xh", type);
  return hex;
}

static bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// v & (v - 1) clears the lowest set bit: 8 & 7 gives 0, while 12 & 11 leaves 8. Zero needs its own
// test because it would pass the mask.
static bool IsPowerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

bool LooksLikeFatBootSector(const uint8_t* s, std::string* oddity) {
  unsigned bps = Le16(s + 11);
  unsigned spc = s[13];
  unsigned reserved = Le16(s + 14);
  unsigned fats = s[16];
  if (bps < 512 || bps > 4096 || !IsPowerOfTwo(bps)) return false;
  if (!IsPowerOfTwo(spc)) return false;
  if (reserved == 0 || fats == 0) return false;
  if (s[0] == 0xEB || s[0] == 0xE9) return true;
  // No jump: the rest must leave no doubt, so that boot code of a partition table is not
  // taken for a volume. A media byte, a size and a FAT size are all there.
  const uint8_t media = s[21];
  // A zero 16-bit count means the 32-bit field holds the value; the FAT size below follows the
  // same rule.
  const uint32_t total = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
  const uint32_t fat_sectors = Le16(s + 22) != 0 ? Le16(s + 22) : Le32(s + 36);
  if (!(media == 0xF0 || media >= 0xF8) || fats > 2 || total == 0 || fat_sectors == 0) return false;
  // Reserved sectors and FATs must leave room for data: 1 + 2 * 9 = 19 fits in 2880 sectors. The
  // 64-bit product keeps a huge FAT size from wrapping round and passing.
  if (uint64_t(reserved) + uint64_t(fats) * fat_sectors >= total) return false;
  if (oddity) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", s[0]);
    *oddity = std::string("the boot sector begins with ") + hex +
              " where a jump instruction (EBh or E9h) belongs; its parameter block is sound, "
              "so the volume is taken as FAT";
  }
  return true;
}

bool ReadPartitionTable(SectorReader read, void* ctx, uint64_t disk_sectors,
                        std::vector<Partition>* out, std::string* error,
                        std::vector<Partition>* containers) {
  out->clear();
  if (containers) containers->clear();
  uint8_t mbr[512];
  if (!read(ctx, 0, mbr)) {
    *error = "cannot read the partition table";
    return false;
  }
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
    *error = "neither a FAT volume nor a partitioned disk";
    return false;
  }
  uint64_t extended_start = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    // Tested before the type, so a bad status byte in an empty slot also rejects the table.
    // Entries from earlier slots may already be in `out` when this fails.
    if (e[0] != 0x00 && e[0] != 0x80) {
      *error = "neither a FAT volume nor a partitioned disk";
      return false;
    }
    Partition p;
    // Numbers follow the slot, so an empty slot leaves a gap: slots 1 and 3 stay 1 and 3.
    p.number = i + 1;
    p.type = e[4];
    p.first_sector = Le32(e + 8);
    p.sector_count = Le32(e + 12);
    if (p.type == 0 || p.sector_count == 0) continue;
    if (p.first_sector + p.sector_count > disk_sectors) p.sector_count = 0;  // truncated disk
    if (IsExtended(p.type)) {
      // Only the first extended entry has its chain followed; later ones are still reported as
      // containers.
      if (extended_start == 0) extended_start = p.first_sector;
      if (containers) containers->push_back(p);
      continue;
    }
    out->push_back(p);
  }
  // Logical partitions: each extended boot record holds one partition (relative to the EBR)
  // and a link to the next EBR (relative to the start of the extended partition).
  int number = 5;
  uint64_t ebr = extended_start;
  std::set<uint64_t> seen;
  // Remembering visited sectors ends a chain that links back to itself, which would otherwise loop
  // for ever.
  while (ebr != 0 && ebr < disk_sectors && seen.insert(ebr).second) {
    uint8_t s[512];
    // A bad boot record ends the walk but is no error: the partitions found so far are kept.
    if (!read(ctx, ebr, s) || s[510] != 0x55 || s[511] != 0xAA) break;
    const uint8_t* e0 = s + 446;
    const uint8_t* e1 = s + 462;
    if (e0[4] != 0 && Le32(e0 + 12) != 0) {
      Partition p;
      p.number = number++;
      p.type = e0[4];
      p.first_sector = ebr + Le32(e0 + 8);
      p.sector_count = Le32(e0 + 12);
      if (p.first_sector + p.sector_count > disk_sectors) p.sector_count = 0;
      out->push_back(p);
    }
    // The two bases differ. With the extended partition at 1000 and this record at 5000, a
    // partition start of 63 gives 5063, but a link of 8000 gives 9000.
    ebr = (IsExtended(e1[4]) && Le32(e1 + 8) != 0) ? extended_start + Le32(e1 + 8) : 0;
  }
  return true;
}

// Ranges exclude their end sector, so 100 + 50 sectors and a partition starting at 150 do not
// overlap.
static bool Overlap(const Partition& a, const Partition& b) {
  if (a.sector_count == 0 || b.sector_count == 0) return false;
  return a.first_sector < b.first_sector + b.sector_count &&
         b.first_sector < a.first_sector + a.sector_count;
}

// The result points into `parts` and `containers`, so both must outlive it and stay unmodified.
// Comparing numbers as well as addresses lets `chosen` be a copy of a list element.
std::vector<const Partition*> OverlappingPartitions(const Partition& chosen,
                                                    const std::vector<Partition>& parts,
                                                    const std::vector<Partition>& containers) {
  std::vector<const Partition*> found;
  for (const Partition& p : parts)
    if (&p != &chosen && p.number != chosen.number && Overlap(p, chosen)) found.push_back(&p);
  // Logical partitions live inside their container; a primary one must keep out of it.
  if (chosen.number >= 1 && chosen.number <= 4 && chosen.type_guid.empty())
    for (const Partition& c : containers)
      if (Overlap(c, chosen)) found.push_back(&c);
  return found;
}

}  // namespace sorbek::platform
