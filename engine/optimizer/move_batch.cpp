/*
 * Decides whether a move can join the window of queued moves and in which generation, from the
 * cluster spans and records of the moves added before it. Check changes nothing; its generation is
 * meant for Add, which records the move so that later checks see it, until Clear empties the
 * window. Generations count from 1, so a lookup that gives 0 means nothing queued stands in the
 * way.
 */
#include "engine/optimizer/move_batch.h"

#include <algorithm>

namespace sorbek::engine {

BatchLimits PacedLimits(const BatchLimits& limits, uint64_t bytes_per_second) {
  constexpr uint64_t kFloor = 2ull << 20;
  BatchLimits paced = limits;
  if (limits.window_ms == 0 || bytes_per_second == 0) return paced;
  const uint64_t wanted = bytes_per_second * limits.window_ms / 1000;
  // At 3,000,000 bytes a second and 2000 ms the cut is 6,000,000 bytes; at 500,000 the wanted
  // 1,000,000 is raised to the floor. The outer min keeps a max_bytes below the floor in force.
  paced.max_bytes = std::min(limits.max_bytes, std::max(kFloor, wanted));
  return paced;
}

uint32_t MoveBatchPlanner::Meets(uint32_t start, uint32_t length) const {
  if (length == 0) return 0;
  const uint64_t end = uint64_t(start) + length;
  uint32_t latest = 0;
  // Spans starting up to `longest_` before `start` may still reach into it.
  auto it = spans_.lower_bound(start > longest_ ? start - longest_ : 0);
  // Ends are exclusive: with start 100 and longest_ 8 the search begins at 92, and a span 92..99
  // has end 100 and does not meet.
  for (; it != spans_.end() && it->first < end; ++it)
    if (it->second.end > start) latest = std::max(latest, it->second.generation);
  return latest;
}

uint32_t MoveBatchPlanner::Latest(const std::map<uint32_t, uint32_t>& m, uint32_t key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

BatchRefusal MoveBatchPlanner::Check(const PlannedMove& m, uint32_t& generation) const {
  generation = 1;
  // An empty window passes this test at any size, else a move larger than max_bytes could never be
  // queued.
  if (!Empty() && (count_ + 1 > limits_.max_files || bytes_ + m.bytes > limits_.max_bytes))
    return BatchRefusal::kFull;
  const uint64_t dest_end = uint64_t(m.dest) + m.length;
  for (const auto& [start, length] : m.source)
    if (start < dest_end && m.dest < uint64_t(start) + length) return BatchRefusal::kOwnSource;
  uint32_t after = Latest(files_, m.file);
  if (after && m.packed) return BatchRefusal::kFolderAndContent;
  after = std::max(after, Meets(m.dest, m.length));
  for (const auto& [start, length] : m.source) after = std::max(after, Meets(start, length));
  for (uint32_t a : m.ancestors) {
    if (packed_.count(a)) return BatchRefusal::kFolderAndContent;
    after = std::max(after, Latest(folders_, a));
  }
  if (m.folder) {
    const uint32_t content = Latest(ancestors_, m.file);
    if (content && m.packed) return BatchRefusal::kFolderAndContent;
    after = std::max(after, content);
  }
  // A target on a generation 2 span, for a file last queued in generation 1, gives 3.
  generation = after + 1;
  // A window with a packed folder goes generation by generation: it stays shallow.
  if ((m.packed || !packed_.empty()) && limits_.barrier_bytes &&
      std::max(generation, generations_) > limits_.folder_generations)
    return BatchRefusal::kDeepWithFolder;
  return BatchRefusal::kNone;
}

void MoveBatchPlanner::Add(const PlannedMove& m, uint32_t generation) {
  auto raise = [generation](std::map<uint32_t, uint32_t>& map, uint32_t key) {
    uint32_t& g = map[key];
    g = std::max(g, generation);
  };
  raise(files_, m.file);
  if (m.folder) raise(folders_, m.file);
  if (m.packed) packed_[m.file] = true;
  for (uint32_t a : m.ancestors) raise(ancestors_, a);
  bytes_ += m.bytes;
  ++count_;
  generations_ = std::max(generations_, generation);
  auto span = [&](uint32_t start, uint32_t length) {
    if (length == 0) return;
    // Starts can repeat, as when a move targets the place an earlier one leaves, so both spans are
    // kept.
    spans_.emplace(start, Span{start + length, generation});
    longest_ = std::max(longest_, length);
  };
  span(m.dest, m.length);
  for (const auto& [start, length] : m.source) span(start, length);
}

// The limits stay as they were set.
void MoveBatchPlanner::Clear() {
  bytes_ = 0;
  count_ = 0;
  generations_ = 0;
  longest_ = 0;
  spans_.clear();
  files_.clear();
  folders_.clear();
  ancestors_.clear();
  packed_.clear();
}

}  // namespace sorbek::engine
