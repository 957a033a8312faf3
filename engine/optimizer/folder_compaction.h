#pragma once
#include <cstdint>
#include <vector>

namespace sorbek::engine {

// The packed image of one folder's slots (32 bytes each) and where every live slot went.
struct FolderCompaction {
  std::vector<uint8_t> image;      // the whole folder after packing
  std::vector<uint32_t> new_slot;  // per old slot: its new slot, or kGone for dead slots
  bool changed = false;
  static constexpr uint32_t kGone = 0xFFFFFFFF;
};

// Squeezes the deleted slots (E5h) out of a folder, keeping the order of the live ones; the
// first byte of every slot after the last live one becomes 0. Slots after the first 0 are
// not read.
//
// `in_place_sector_slots` = 0: the plain compaction, for an image written to a new place.
// Otherwise the image is meant to be written over the folder itself, one sector at a time;
// then a live group (long-name parts and their short entry) only moves when its old and its
// new slots all lie in one sector, so that the single sector write that moves it also
// clears its old place. A group whose move would span two sectors stays where it is, with
// the gap before it: two sector writes cannot be made one, and between them the entry
// would be listed twice (two entries naming the same clusters) or not at all. With that
// rule every entry is whole, and there once, whichever sector writes reached the medium.
FolderCompaction CompactFolder(const std::vector<uint8_t>& folder, uint32_t in_place_sector_slots);

}  // namespace sorbek::engine
