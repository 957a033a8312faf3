#include "engine/optimizer/move_batch.h"

#include <algorithm>

namespace sorbek::engine {

bool MoveBatchPlanner::Overlaps(uint32_t start, uint32_t length) const {
  if (length == 0) return false;
  const uint64_t end = uint64_t(start) + length;
  auto it = taken_.upper_bound(start);
  if (it != taken_.begin() && std::prev(it)->second > start) return true;
  return it != taken_.end() && it->first < end;
}

BatchRefusal MoveBatchPlanner::Check(const PlannedMove& m) const {
  if (!Empty() && (files_.size() + 1 > limits_.max_files || bytes_ + m.bytes > limits_.max_bytes))
    return BatchRefusal::kFull;
  if (files_.count(m.file)) return BatchRefusal::kSameFile;
  if (Overlaps(m.dest, m.length)) return BatchRefusal::kTargetNotFree;
  const uint64_t dest_end = uint64_t(m.dest) + m.length;
  for (const auto& [start, length] : m.source) {
    if (start < dest_end && m.dest < uint64_t(start) + length) return BatchRefusal::kTargetNotFree;
    if (Overlaps(start, length)) return BatchRefusal::kTargetNotFree;
  }
  for (uint32_t a : m.ancestors)
    if (folders_.count(a)) return BatchRefusal::kFolderAndContent;
  if (m.folder && ancestors_.count(m.file)) return BatchRefusal::kFolderAndContent;
  return BatchRefusal::kNone;
}

void MoveBatchPlanner::Add(const PlannedMove& m) {
  files_.insert(m.file);
  if (m.folder) folders_.insert(m.file);
  for (uint32_t a : m.ancestors) ancestors_.insert(a);
  bytes_ += m.bytes;
  if (m.length) taken_[m.dest] = m.dest + m.length;
  for (const auto& [start, length] : m.source)
    if (length) taken_[start] = start + length;
}

void MoveBatchPlanner::Clear() {
  bytes_ = 0;
  files_.clear();
  folders_.clear();
  ancestors_.clear();
  taken_.clear();
}

}  // namespace sorbek::engine
