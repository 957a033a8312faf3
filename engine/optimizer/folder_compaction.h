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
// Otherwise the image is meant to be written over the folder itself one sector at a time,
// first sector first, each on the medium before the next; then a live group (long-name
// parts and their short entry) only moves back when its new place is complete no later
// than its old place starts to be overwritten: the sector that holds its new end is not
// after the sector that holds its old start. A group that would straddle the same sector
// boundary before and after the move stays where it is, with the gap before it. With that
// rule every entry is whole at its old or its new place whichever sector writes reached
// the medium; a cut between two sectors can leave it at both (a duplicate), never nowhere.
FolderCompaction CompactFolder(const std::vector<uint8_t>& folder, uint32_t in_place_sector_slots);

}  // namespace sorbek::engine
