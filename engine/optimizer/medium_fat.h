#pragma once
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/disk/volume.h"

namespace sorbek::engine {

// The FAT entries a window of queued moves touches, as the medium has them and as memory
// has them. The in-memory FAT already shows the whole window done; FAT sectors written in
// the middle of a window carry the medium's values instead, put in for the write only.
// The entries are kept in cluster order in plain arrays: a window touches tens of thousands
// of them, and every FAT write of the window swaps all of them in and out.
class MediumFat {
 public:
  explicit MediumFat(FatTable& fat) : fat_(fat) {}

  // Notes the entries of [start, start + length), taken as memory has them when the view
  // starts.
  void Touch(uint32_t start, uint32_t length) {
    for (uint32_t c = start; c < start + length; ++c) clusters_.push_back(c);
  }
  // Starts the medium's view from memory's (then undone with Set, Free and Claim).
  void StartFromMemory() {
    std::sort(clusters_.begin(), clusters_.end());
    clusters_.erase(std::unique(clusters_.begin(), clusters_.end()), clusters_.end());
    memory_.resize(clusters_.size());
    for (size_t i = 0; i < clusters_.size(); ++i) memory_[i] = fat_.entry[clusters_[i]];
    medium_ = memory_;
  }
  void Set(uint32_t c, uint32_t value) {
    Each(c, 1, [&](uint32_t, uint32_t& v) { v = value; });
  }
  void Free(uint32_t start, uint32_t length) {
    Each(start, length, [](uint32_t, uint32_t& v) { v &= 0xF0000000u; });
  }
  // A chain of one run.
  void Claim(uint32_t start, uint32_t length) {
    const uint64_t end = uint64_t(start) + length;
    Each(start, length, [end](uint32_t c, uint32_t& v) {
      v = (v & 0xF0000000u) | (c + 1 < end ? c + 1 : kFatEnd);
    });
  }
  // Runs `write` with the medium's values in the in-memory FAT.
  template <typename Write>
  bool WriteWith(Write&& write) {
    for (size_t i = 0; i < clusters_.size(); ++i) fat_.entry[clusters_[i]] = medium_[i];
    for (const auto& [c, v] : other_medium_) fat_.entry[c] = v;
    const bool ok = write();
    for (size_t i = 0; i < clusters_.size(); ++i) fat_.entry[clusters_[i]] = memory_[i];
    for (const auto& [c, v] : other_memory_) fat_.entry[c] = v;
    return ok;
  }

 private:
  // Calls `f` with each cluster of [start, start + length) and its medium value. An entry
  // not noted before the view started is noted now, as memory has it.
  template <typename F>
  void Each(uint32_t start, uint32_t length, F&& f) {
    size_t i = std::lower_bound(clusters_.begin(), clusters_.end(), start) - clusters_.begin();
    for (uint32_t c = start; c < start + length; ++c) {
      if (i < clusters_.size() && clusters_[i] == c) {
        f(c, medium_[i++]);
        continue;
      }
      other_memory_.emplace(c, fat_.entry[c]);
      f(c, other_medium_.try_emplace(c, fat_.entry[c]).first->second);
    }
  }

  FatTable& fat_;
  std::vector<uint32_t> clusters_;         // sorted once the view starts
  std::vector<uint32_t> memory_, medium_;  // by index in `clusters_`
  std::unordered_map<uint32_t, uint32_t> other_memory_, other_medium_;
};

}  // namespace sorbek::engine
