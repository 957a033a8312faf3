#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace sorbek::engine {

// How many moves share one window of barriers. The bytes bound how long Stop waits for a
// window to go out; small files fill a window by count long before that (an SD card's
// 1,024 files are about 36 MB), and each window costs six barriers or more.
struct BatchLimits {
  uint64_t max_bytes = 64ull << 20;
  uint32_t max_files = 1024;
  // On a slow medium the bytes are cut to about this much writing at the rate the windows
  // before went out, so that Stop and the map wait no longer than that (0: no cut).
  uint32_t window_ms = 2000;
  // What a barrier costs, as bytes written: a window's moves go through scratch runs only
  // when the barriers saved are worth more than the data written twice (0: never).
  uint64_t barrier_bytes = 1ull << 20;
  // A packed folder's image is made for its one place and never goes through a scratch
  // run: a window holding one is kept to this many generations, so that the deep windows
  // are those that scratch runs can take.
  uint32_t folder_generations = 2;
};

// The limits of the next window: `max_bytes` cut to what `bytes_per_second` (how fast the
// windows before were written, 0 when none was measured yet) writes in `window_ms`, never
// below 2 MB.
BatchLimits PacedLimits(const BatchLimits& limits, uint64_t bytes_per_second);

// One move as the batch planner sees it.
struct PlannedMove {
  uint32_t file = 0;
  bool folder = false;
  bool packed = false;                                // a folder written as a packed image
  std::vector<uint32_t> ancestors;                    // records of the folders holding it
  std::vector<std::pair<uint32_t, uint32_t>> source;  // runs (start, length)
  uint32_t dest = 0;
  uint32_t length = 0;
  uint64_t bytes = 0;
};

enum class BatchRefusal {
  kNone,              // the move may join the window, in the generation given
  kFull,              // the window has its bytes or files
  kOwnSource,         // its target meets its own source (the claim refuses it too)
  kFolderAndContent,  // a packed folder together with something inside it, or itself again
  kDeepWithFolder     // beyond the generations a window holding a packed folder may have
};

// Which moves may share barriers. A window of queued moves is written one generation after
// the other, each generation one step at a time with a barrier after each step (new chains,
// data, entries, folder links), the old chains of a generation freed with the next one's
// new chains. A move goes into a later generation than every queued move it meets: a
// target or source on a target or source of it, the same file, or a folder together with
// something inside it (the folder's copy is taken after the content's entry went out, or
// the content's entry is written into the folder's copy once that is on the medium). Moves
// of one generation never meet, so a cut in any step leaves each file whole at its old or
// its new place, as for one move. A packed folder's image is read from the medium when it
// is queued, so it never shares a window with its content or with a move of itself.
class MoveBatchPlanner {
 public:
  explicit MoveBatchPlanner(BatchLimits limits = {}) : limits_(limits) {}

  // kNone with `generation` set (1 for the first), or why the move must wait for the window
  // to be written.
  BatchRefusal Check(const PlannedMove& m, uint32_t& generation) const;
  void Add(const PlannedMove& m, uint32_t generation);
  void Clear();
  bool Empty() const { return files_.empty(); }
  size_t Count() const { return count_; }
  uint32_t Generations() const { return generations_; }
  const BatchLimits& Limits() const { return limits_; }
  void SetLimits(const BatchLimits& l) { limits_ = l; }

 private:
  struct Span {
    uint32_t end;
    uint32_t generation;
  };
  // The latest generation of a queued span meeting [start, start + length), 0 when none.
  uint32_t Meets(uint32_t start, uint32_t length) const;
  static uint32_t Latest(const std::map<uint32_t, uint32_t>& m, uint32_t key);

  BatchLimits limits_;
  uint64_t bytes_ = 0;
  size_t count_ = 0;
  uint32_t generations_ = 0;
  uint32_t longest_ = 0;                    // the longest span queued
  std::multimap<uint32_t, Span> spans_;     // start -> targets and sources
  std::map<uint32_t, uint32_t> files_;      // file -> its latest generation
  std::map<uint32_t, uint32_t> folders_;    // folder moved -> latest generation
  std::map<uint32_t, uint32_t> ancestors_;  // folder holding a moved file -> latest generation
  std::map<uint32_t, bool> packed_;         // packed folders of the window
};

}  // namespace sorbek::engine
