#include "engine/optimizer/folder_compaction.h"

#include <algorithm>

namespace sorbek::engine {

namespace {
constexpr size_t kSlot = 32;
constexpr uint8_t kEnd = 0x00;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLongName = 0x0F;
}  // namespace

FolderCompaction CompactFolder(const std::vector<uint8_t>& folder, uint32_t in_place_sector_slots) {
  FolderCompaction out;
  const size_t slots = folder.size() / kSlot;
  out.image = folder;
  out.new_slot.assign(slots, FolderCompaction::kGone);
  auto live = [&](size_t i) {
    const uint8_t b = folder[i * kSlot];
    return b != kEnd && b != kDeleted;
  };
  size_t end = 0;  // the first 0 slot, or the end of the folder
  while (end < slots && folder[end * kSlot] != kEnd) ++end;
  bool hole = false;
  for (size_t i = 0; i < end && !hole; ++i) hole = !live(i);
  if (!hole) {
    for (size_t i = 0; i < end; ++i) out.new_slot[i] = static_cast<uint32_t>(i);
    return out;
  }

  size_t next = 0;  // the next slot of the packed folder
  size_t i = 0;
  while (i < end) {
    if (!live(i)) {
      ++i;
      continue;
    }
    // A group: the long-name parts in a row, then the short entry that ends it.
    size_t k = 1;
    while (folder[(i + k - 1) * kSlot + 11] == kLongName && i + k < end && live(i + k)) ++k;
    size_t to = next;
    if (in_place_sector_slots != 0 && to != i) {
      const size_t n = in_place_sector_slots;
      // A move may not span two sectors: the group goes at most to the start of the sector
      // that holds its end, and stays where it is when it starts in an earlier one.
      const size_t sector_start = (i + k - 1) / n * n;
      if (to < sector_start) to = sector_start <= i ? sector_start : i;
    }
    for (size_t j = 0; j < k; ++j) {
      std::copy(folder.begin() + (i + j) * kSlot, folder.begin() + (i + j + 1) * kSlot,
                out.image.begin() + (to + j) * kSlot);
      out.new_slot[i + j] = static_cast<uint32_t>(to + j);
    }
    // The slots between the packed part and a group that stays are free ones.
    for (size_t j = next; j < to; ++j) out.image[j * kSlot] = kDeleted;
    next = to + k;
    i += k;
  }
  for (size_t j = next; j < slots; ++j) out.image[j * kSlot] = kEnd;
  out.changed = out.image != folder;
  return out;
}

}  // namespace sorbek::engine
