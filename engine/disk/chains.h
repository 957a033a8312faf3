#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/disk/error_state.h"
#include "engine/disk/volume.h"

namespace sorbek::engine {

// The runs of a chain in chain order, indexed from 1.
struct RunList {
  std::vector<uint32_t> start{0};
  std::vector<uint32_t> length{0};
  uint32_t count = 0;
};

// The non-empty runs of `runs`, appended to `out` as (start, length).
inline void AppendRuns(const RunList& runs, std::vector<std::pair<uint32_t, uint32_t>>& out) {
  for (uint32_t r = 1; r <= runs.count; ++r)
    if (runs.length[r]) out.emplace_back(runs.start[r], runs.length[r]);
}

// Walks every chain over the in-memory FAT and validates it on the way. A damaged chain
// records a structural error and stops the drive operation.
class ChainWalker {
 public:
  ChainWalker(const FatTable& fat, uint32_t highest_cluster, ErrorState& err)
      : fat_(fat), highest_(highest_cluster), err_(err) {}
  explicit ChainWalker(Volume& v) : ChainWalker(v.fat, v.HighestCluster(), v.Errors()) {}

  // Fills `runs` and returns the chain's cluster count ("F_Frag" on damage, result 0).
  uint32_t GetChainRuns(uint32_t first_cluster, RunList& runs);
  // Returns whether the chain is fragmented; sets the count and last cluster ("Frag").
  bool GetChainInfo(uint32_t first_cluster, uint32_t& cluster_count, uint32_t& last_cluster);
  // Clusters of the chain in runs that start below `limit`.
  uint32_t CountClustersBelow(uint32_t first_cluster, uint32_t limit);

 private:
  uint32_t Entry(uint32_t c) const {
    return c < fat_.entry.size() ? (fat_.entry[c] & kFatMask) : 0;
  }
  void Fail(const char* text_if_first, const char* code);
  void FailBeyondHighest(const char* code);

  const FatTable& fat_;
  uint32_t highest_;
  ErrorState& err_;
};

}  // namespace sorbek::engine
