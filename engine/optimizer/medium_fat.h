#pragma once
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/disk/volume.h"

namespace sorbek::engine {

// The FAT entries a window of queued moves touches, as the medium has them and as memory
// has them. The in-memory FAT already shows the whole window done; FAT sectors written in
// the middle of a window carry the medium's values instead, put in for the write only.
class MediumFat {
 public:
  explicit MediumFat(FatTable& fat) : fat_(fat) {}

  // Notes the entries of [start, start + length) as memory has them now.
  void Touch(uint32_t start, uint32_t length) {
    for (uint32_t c = start; c < start + length; ++c) memory_.emplace(c, fat_.entry[c]);
  }
  // Starts the medium's view from memory's (then undone with Set, Free and Claim).
  void StartFromMemory() { medium_ = memory_; }
  void Set(uint32_t c, uint32_t value) { medium_[c] = value; }
  void Free(uint32_t start, uint32_t length) {
    for (uint32_t c = start; c < start + length; ++c) medium_[c] &= 0xF0000000u;
  }
  // A chain of one run.
  void Claim(uint32_t start, uint32_t length) {
    for (uint32_t c = start; c < start + length; ++c)
      medium_[c] = (medium_[c] & 0xF0000000u) | (c + 1 < start + length ? c + 1 : kFatEnd);
  }
  // Runs `write` with the medium's values in the in-memory FAT.
  template <typename Write>
  bool WriteWith(Write&& write) {
    for (const auto& [c, v] : medium_) fat_.entry[c] = v;
    const bool ok = write();
    for (const auto& [c, v] : memory_) fat_.entry[c] = v;
    return ok;
  }

 private:
  FatTable& fat_;
  std::unordered_map<uint32_t, uint32_t> medium_, memory_;
};

}  // namespace sorbek::engine
