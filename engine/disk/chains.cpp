/*
 * Walks the chain that starts at a given cluster through the in-memory FAT, either listing its
 * runs or just counting clusters and jumps. Both walks limit their length by the number of
 * clusters, so a looping FAT ends in an error instead of an endless walk. Damage goes into the
 * shared ErrorState, and as the results then look like ordinary values, callers have to test its
 * abort flag.
 */
#include "engine/disk/chains.h"

#include <string>

namespace sorbek::engine {

// A valid chain holds each cluster at most once, so a walk longer than the number of
// clusters has looped.
void ChainWalker::Fail(const char* text_if_first, const char* code) {
  // RecordFatalError replaces the message, so an earlier one is passed back in to survive.
  std::string text = err_.message.empty() ? std::string(text_if_first) : err_.message;
  err_.RecordFatalError(text, code);
}

void ChainWalker::FailBeyondHighest(const char* code) {
  err_.RecordFatalError("Cluster > " + std::to_string(highest_), code);
}

uint32_t ChainWalker::GetChainRuns(uint32_t first_cluster, RunList& runs) {
  runs.start.assign(2, 0);
  runs.length.assign(2, 0);
  runs.count = 1;
  runs.start[1] = first_cluster;
  if (first_cluster == 0) return 0;
  // Clusters are numbered from 2, so a highest number of 101 means 100 clusters.
  const uint64_t bound = highest_ > 1 ? highest_ - 1 : 1;  // the cluster count
  uint32_t current = first_cluster;
  uint64_t total = 0;
  for (;;) {
    if (current > highest_ || current < 2) {
      FailBeyondHighest("F_Frag");
      break;
    }
    const uint32_t next = Entry(current);
    if (next == current + 1) {
      current = next;  // a contiguous stretch only climbs, so it cannot loop
      continue;
    }
    // For a run from 5 to 9 this is 9 + 1 - 5 = 5 clusters.
    const uint32_t len = current + 1 - runs.start[runs.count];
    if (next >= 0x0FFFFFF0) {
      runs.length[runs.count] = len;
      total += len;
      runs.start.resize(runs.count + 1);
      runs.length.resize(runs.count + 1);
      return static_cast<uint32_t>(total);
    }
    if (next == 0) {
      Fail("Open chain", "F_Frag");
      break;
    }
    runs.length[runs.count] = len;
    total += len;
    // Another cluster is still to come, so reaching the bound already proves a repeat.
    if (total >= bound) {
      Fail("Invalid chain", "F_Frag");
      break;
    }
    if (runs.count + 1 >= runs.start.size()) {
      runs.start.resize(runs.start.size() + 100);
      runs.length.resize(runs.length.size() + 100);
    }
    ++runs.count;
    runs.start[runs.count] = next;
    runs.length[runs.count] = 0;
    current = next;
  }
  runs.start.resize(runs.count + 1);
  runs.length.resize(runs.count + 1);
  return 0;
}

bool ChainWalker::GetChainInfo(uint32_t first_cluster, uint32_t& cluster_count,
                               uint32_t& last_cluster) {
  cluster_count = 0;
  last_cluster = 0;
  if (first_cluster == 0) return false;
  const uint32_t bound = highest_ > 1 ? highest_ - 1 : 1;
  uint32_t jumps = 0;
  uint32_t current = first_cluster;
  for (;;) {
    if (current > highest_ || current < 2) {
      FailBeyondHighest("Frag");
      return false;
    }
    ++cluster_count;
    if (cluster_count > bound) {
      Fail("Invalid chain", "Frag");
      return false;
    }
    const uint32_t next = Entry(current);
    if (next == current + 1) {
      current = next;
      continue;
    }
    if (next >= 0x0FFFFFF8) {
      last_cluster = current;
      // One jump means two runs. False is also the answer for damage and for an empty chain.
      return jumps > 0;
    }
    if (next == 0) {
      Fail("Open chain", "Frag");
      return false;
    }
    ++jumps;
    current = next;
  }
}

uint32_t ChainWalker::CountClustersBelow(uint32_t first_cluster, uint32_t limit) {
  if (first_cluster == 0) return 0;
  RunList runs;
  GetChainRuns(first_cluster, runs);
  if (err_.abort) return 0;
  // A run counts whole by its start: with limit 100, a run of 20 clusters from 90 adds all 20.
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= runs.count; ++i)
    if (runs.start[i] < limit) sum += runs.length[i];
  return sum;
}

}  // namespace sorbek::engine
