#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace sorbek::engine {

// How many moves share one set of barriers.
struct BatchLimits {
  uint64_t max_bytes = 32ull << 20;
  uint32_t max_files = 256;
};

// One move as the batch planner sees it.
struct PlannedMove {
  uint32_t file = 0;
  bool folder = false;
  std::vector<uint32_t> ancestors;                    // records of the folders holding it
  std::vector<std::pair<uint32_t, uint32_t>> source;  // runs (start, length)
  uint32_t dest = 0;
  uint32_t length = 0;
  uint64_t bytes = 0;
};

enum class BatchRefusal {
  kNone,             // the move may join the batch
  kFull,             // the batch has its bytes or files
  kSameFile,         // the file is moving in the batch already
  kTargetNotFree,    // its target meets a target or a source of the batch, or its own source
  kFolderAndContent  // a folder together with something inside it
};

// Which moves may share barriers: targets free and disjoint from each other and from every
// source of the batch, and never a folder together with anything inside it (its copy would
// carry the old entry of a file moved beside it). A cut in any phase of such a batch leaves
// each file whole at its old or its new place, as for one move.
class MoveBatchPlanner {
 public:
  explicit MoveBatchPlanner(BatchLimits limits = {}) : limits_(limits) {}

  BatchRefusal Check(const PlannedMove& m) const;
  void Add(const PlannedMove& m);
  void Clear();
  bool Empty() const { return files_.empty(); }
  size_t Count() const { return files_.size(); }
  const BatchLimits& Limits() const { return limits_; }
  void SetLimits(const BatchLimits& l) { limits_ = l; }

 private:
  bool Overlaps(uint32_t start, uint32_t length) const;

  BatchLimits limits_;
  uint64_t bytes_ = 0;
  std::set<uint32_t> files_;
  std::set<uint32_t> folders_;
  std::multiset<uint32_t> ancestors_;   // of every file of the batch
  std::map<uint32_t, uint32_t> taken_;  // start -> end of every target and source run
};

}  // namespace sorbek::engine
