// The pass's bookkeeping: size-class buckets of candidate files, the choice of a file for
// a free run, the free-run list kept current as files leave runs, and the table of files
// moved since the candidate list was built.
#include <algorithm>

#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

// Lengths up to 64 are a class of their own; a longer one gets the first class whose bound reaches
// it, so 65 to 128 share class 65 and 300 falls in class 67 (bound 512). Above the last bound
// comes the overflow class kClassCount + 1. SetCandidates must have filled class_bound_ before a
// length above 64 is asked for.
int Optimizer::SizeClass(uint32_t n) const {
  if (n < 65) return static_cast<int>(n);
  for (int k = 65; k <= kClassCount; ++k)
    if (class_bound_[k] >= n) return k;
  return kClassCount + 1;
}

bool Optimizer::Movable(const FileRecord& r) const {
  return !r.Has(FileFlags::Unmovable | FileFlags::Excluded) && r.size <= Geo().largest_file_to_move;
}

// Each file is pushed on the front of its list while candidates_ is read in rising order of first
// cluster, so the lists run from the farthest file to the nearest: files at 100, 250 and 400 end
// up as 400, 250, 100. ChooseFileForRun ends its search of a list early on the strength of this
// order.
void Optimizer::BuildSizeBuckets() {
  std::fill(bucket_head_.begin(), bucket_head_.end(), 0);
  for (const Pair& p : candidates_) {
    const uint32_t f = p.second;
    const int k = SizeClass(Length(f));
    bucket_next_[f] = bucket_head_[k];
    bucket_head_[k] = f;
  }
}

void Optimizer::SetCandidates(const std::vector<uint32_t>& files) {
  if (class_bound_.size() != kClassCount + 1) {
    class_bound_.assign(kClassCount + 1, 0);
    for (int k = 1; k <= 64; ++k) class_bound_[k] = static_cast<uint32_t>(k);
    for (int k = 65; k <= kClassCount; ++k) class_bound_[k] = 128u << (k - 65);
  }
  // One head per class, with class 0 and the overflow class included. File number 0 marks the end
  // of a list, so it cannot be a candidate itself.
  bucket_head_.assign(kClassCount + 2, 0);
  bucket_next_.assign(analysis_.files.size() + 1, 0);
  candidates_.clear();
  for (uint32_t f : files) candidates_.emplace_back(analysis_.files[f].first_cluster, f);
  std::sort(candidates_.begin(), candidates_.end());
  BuildSizeBuckets();
}

// Takes a file out of its list, puts it in, or both, which re-sorts it after a move. The list is
// found from the file's present length, while removal goes by file number and so still works once
// first_cluster has changed.
void Optimizer::UpdateBucket(uint32_t file, bool remove, bool insert) {
  const FileRecord& rec = analysis_.files[file];
  if (rec.Has(FileFlags::Unmovable)) return;
  const int k = SizeClass(Length(file));
  if (remove) {
    uint32_t* link = &bucket_head_[k];
    while (*link != 0 && *link != file) link = &bucket_next_[*link];
    if (*link == file) *link = bucket_next_[file];
    bucket_next_[file] = 0;
  }
  if (insert) {
    uint32_t* link = &bucket_head_[k];
    // Keeps the falling order of first clusters. The comparison includes equality so that the walk
    // reaches the file's own entry and the check below can stop it from being linked twice.
    while (*link != 0 && analysis_.files[*link].first_cluster >= rec.first_cluster) {
      if (*link == file) return;  // already listed
      link = &bucket_next_[*link];
    }
    bucket_next_[file] = *link;
    *link = file;
  }
}

// Looks for a file behind the run to bring forward into it, from the run's own size class down to
// class 1, and stops at the first class that yields one. Within a class the longer file is
// preferred, then the one whose departure scores higher. Returns 0 when nothing suits. With
// `unlink` the chosen file leaves its bucket, so a caller whose move fails has to insert it again.
uint32_t Optimizer::ChooseFileForRun(uint32_t run_index, uint32_t run_length, bool same_class_only,
                                     bool allow_partial, bool unlink) {
  const FreeRunList& fr = volume_.free_runs;
  const FatTable& fat = volume_.fat;
  const VolumeGeometry& g = Geo();
  const uint32_t highest = volume_.HighestCluster();
  const uint64_t s = fr.start[run_index];
  const uint64_t e = s + run_length;
  const uint64_t last_start = fr.count ? fr.start[fr.count] : 0;
  const uint64_t u = TB ? last_start : UINT64_MAX;
  const uint64_t far =
      (three_quarter_ && s < three_quarter_point_) ? three_quarter_point_ : UINT64_MAX;
  const uint64_t max_bytes_raw = uint64_t(run_length) * g.bytes_per_cluster;
  // The byte limit matters in the classes that span several lengths: a run of 100 clusters starts
  // in class 65, where a file filling 120 clusters is also listed and must be passed over. Above
  // 0x7FFFFFFF bytes the limit is lifted.
  const uint64_t max_bytes = max_bytes_raw > 0x7FFFFFFF ? UINT64_MAX : max_bytes_raw;
  uint32_t best = 0, best_size = 0, remaining = run_length;
  int best_score = 0;
  uint32_t examined = 0;
  for (int k = SizeClass(run_length); k >= 1; --k) {
    for (uint32_t f = bucket_head_[std::min(k, kClassCount + 1)]; f != 0; f = bucket_next_[f]) {
      const FileRecord& rec = analysis_.files[f];
      if (rec.Has(FileFlags::Unmovable)) continue;
      const uint64_t q = rec.first_cluster;
      const uint32_t n = Length(f);
      // The list falls by first cluster, so the remaining files also begin before the run's end,
      // and moving them here would not bring them forward.
      if (q < e) break;
      if (q >= u || rec.size > max_bytes) continue;
      if (n >= best_size || n == remaining) {
        int score = 0;
        // One point each for a free cluster just before the file and just after it, since its old
        // place then merges with that gap. A file directly behind the run gets no point for the
        // run itself.
        if (q > e && q - 1 >= 2 && fat.Get(static_cast<uint32_t>(q - 1)) == 0) ++score;
        if (q + n > highest || fat.Get(static_cast<uint32_t>(q + n)) == 0) ++score;
        if (q > far) ++score;
        int d = score - best_score;
        if (three_quarter_ && score < 1) d = -1;
        if (best != 0) {
          // Of two files equally long, the later one in the list needs a strictly better score, so
          // a tie stays with the file farther back.
          if (n == best_size) --d;
          // This file would exactly fill what the best one leaves, so the best is kept and the
          // search ends: in a run of 200 with an 80-cluster file chosen, meeting one of 120
          // settles it, provided either has a point.
          if (n == remaining && best_score + score != 0) break;
        }
        if (d >= 0 && (allow_partial || n == run_length) && (!TB || q <= last_start)) {
          best = f;
          best_size = n;
          remaining = run_length - n;
          best_score = score;
          if (remaining == 0 && score > 1) break;
        }
      }
      ++examined;
      // Caps the search at 512 files once one is found or a single class is wanted, otherwise at
      // 4096. The count carries over between classes, so past 4096 each smaller class gets one
      // more file examined.
      if (examined > 511 && (same_class_only || best != 0 || examined > 4095)) break;
    }
    if (same_class_only || best != 0) break;
  }
  // Kept for EvictBlocker, which compares it with the length of the blocking file.
  best_size_ = best_size;
  if (best == 0 || (same_class_only && best_size != run_length)) return 0;
  if (unlink) UpdateBucket(best, true, false);
  return best;
}

// Goes down the classes and takes the first file that fits, unlinking it. Within a class the list
// order decides, not the length: for a limit of 200, a 150-cluster file listed ahead of one of 190
// is taken.
uint32_t Optimizer::ChooseLargestFitting(uint32_t max_length) {
  for (int k = std::min(SizeClass(max_length), kClassCount + 1); k >= 1; --k) {
    for (uint32_t f = bucket_head_[k]; f != 0; f = bucket_next_[f]) {
      if (Length(f) <= max_length) {
        UpdateBucket(f, true, false);
        return f;
      }
    }
  }
  return 0;
}

uint32_t Optimizer::BestFitRun(uint32_t from_index, uint32_t length) {
  const FreeRunList& fr = volume_.free_runs;
  uint32_t candidate = 0, best = kNone;
  for (uint32_t i = std::max<uint32_t>(from_index, 1); i <= fr.count; ++i) {
    const uint32_t len = fr.length[i];
    if (len < length || len == 0 || len >= best) continue;
    candidate = i;
    if (len == length) break;
    // Only runs from the boundary on tighten the limit. A fitting run before it is therefore
    // replaced by any fitting run behind it, even a longer one, unless it matched exactly and
    // ended the search.
    if (fr.start[i] >= reserved_boundary) best = len;
  }
  return candidate;
}

// Finds a run behind reserved_boundary for a file that has to get out of the way. Below 256
// clusters an exact fit is preferred, else the farthest run but the last; for 20 clusters, lengths
// 30, 20, 50 give the 20. Longer files, and short ones without such a run, take the last run that
// is long enough. Returns 0 when there is none.
uint32_t Optimizer::FindFarRun(uint32_t from_index, uint32_t n, uint32_t file) {
  const FreeRunList& fr = volume_.free_runs;
  if (n < 256) {
    uint32_t i = from_index;
    const uint64_t file_end = uint64_t(analysis_.files[file].first_cluster) + n;
    // The first run, when it lies behind the file, is passed over in this scan; the backward one
    // below may still choose it.
    if (i <= fr.count && file_end <= fr.start[i]) ++i;
    uint32_t candidate = 0;
    for (; i + 1 <= fr.count; ++i) {
      if (fr.length[i] < n || fr.start[i] <= reserved_boundary) continue;
      if (fr.length[i] == n) return i;
      candidate = i;
    }
    if (candidate) return candidate;
  }
  for (uint32_t i = fr.count; i >= from_index && i >= 1; --i) {
    if (fr.length[i] >= n && fr.start[i] > reserved_boundary) return i;
  }
  return 0;
}

// Enters freed clusters into the list, which stays sorted by start, and joins them with the runs
// they touch. Runs 100 (10 long) and 150 (20 long) with 110 (40 long) released become one run at
// 100, 70 long. Entries of length 0 are used-up runs; they may stand between two neighbours and
// are stepped over when looking for them.
void Optimizer::ReleaseRun(uint32_t start, uint32_t length) {
  FreeRunList& fr = volume_.free_runs;
  if (length == 0) return;
  // The last entry (of any length) that starts before `start`.
  uint32_t lo = 1, hi = fr.count, p = 0;
  while (lo <= hi && hi >= 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (fr.start[mid] < start) {
      p = mid;
      lo = mid + 1;
    } else {
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  uint32_t prev = p;
  while (prev >= 1 && fr.length[prev] == 0) --prev;
  uint32_t next = p + 1;
  while (next <= fr.count && fr.length[next] == 0) ++next;
  const bool join_prev = prev >= 1 && fr.start[prev] + fr.length[prev] == start;
  const bool join_next = next <= fr.count && fr.start[next] == start + length;
  // Removes entries [from, to) by shifting the arrays down.
  auto remove_entries = [&](uint32_t from, uint32_t to) {
    if (to <= from) return;
    const uint32_t k = to - from;
    fr.start.erase(fr.start.begin() + from, fr.start.begin() + to);
    fr.length.erase(fr.length.begin() + from, fr.length.begin() + to);
    // The arrays keep their size, with zeros filling the end, so the room for later insertions is
    // not lost.
    fr.start.resize(fr.start.size() + k, 0);
    fr.length.resize(fr.length.size() + k, 0);
    fr.count -= k;
    // The cursor must stay on the same run after the shift; if its own entry was removed, it goes
    // to the one that took its place.
    if (fr.cursor >= to) {
      fr.cursor -= k;
    } else if (fr.cursor > from) {
      fr.cursor = from;
    }
  };
  uint32_t result;
  if (join_prev) {
    fr.length[prev] += length;
    if (join_next) {
      fr.length[prev] += fr.length[next];
      remove_entries(prev + 1, next + 1);
    } else {
      remove_entries(prev + 1, next);
    }
    result = prev;
  } else if (join_next) {
    fr.start[next] = start;
    fr.length[next] += length;
    const uint32_t first_empty = prev + 1;
    remove_entries(first_empty, next);
    result = first_empty;
  } else {
    // A run of its own, inserted after p.
    const uint32_t at = p + 1;
    // Needs a spare entry past the last run: the insertion shifts everything up by one, and
    // pop_back must drop padding, not a run.
    if (fr.count + 2 > fr.start.size()) {
      const size_t grown = size_t(fr.count * 1.2) + 100;
      fr.start.resize(grown + 1, 0);
      fr.length.resize(grown + 1, 0);
    }
    fr.start.insert(fr.start.begin() + at, start);
    fr.length.insert(fr.length.begin() + at, length);
    fr.start.pop_back();
    fr.length.pop_back();
    ++fr.count;
    if (fr.cursor >= at) ++fr.cursor;
    result = at;
  }
  fr.capacity = fr.start.size() - 1;
  if (fr.length[result] >= smallest_failed_) big_retry_ = true;
  // A gap opened ahead of the cursor would otherwise be missed, so the cursor goes back to it.
  if (result < fr.cursor) fr.cursor = result;
  while (fr.cursor + 1 < fr.count && fr.length[fr.cursor] == 0) ++fr.cursor;
}

// Moved files are looked up first because candidates_ keeps the first clusters from when it was
// built. An entry there may name a file that has since left, so callers compare its first_cluster
// with the cluster they asked for.
uint32_t Optimizer::FindFileAt(uint32_t cluster) {
  auto find = [cluster](const std::vector<Pair>& list, size_t end) -> uint32_t {
    auto it = std::lower_bound(list.begin(), list.begin() + end, Pair{cluster, 0});
    return (it != list.begin() + end && it->first == cluster) ? it->second : 0;
  };
  if (uint32_t f = find(moved_, moved_.size())) return f;
  return find(candidates_, candidates_.size());
}

// Call after first_cluster has been updated. A file has one entry, keyed by its present place:
// moved from 500 to 100 and then to 60, it ends as (60, file) and counts once towards
// kMovedTableFull. Finding another file under the old or new cluster is an internal error.
void Optimizer::RecordMove(uint32_t file, uint32_t old_first_cluster) {
  const uint32_t now = analysis_.files[file].first_cluster;
  if (now == old_first_cluster) return;
  auto at = [&](uint32_t cluster) {
    return std::lower_bound(moved_.begin(), moved_.end(), Pair{cluster, 0});
  };
  auto old_it = at(old_first_cluster);
  const bool had_entry = old_it != moved_.end() && old_it->first == old_first_cluster;
  if (had_entry && old_it->second != file) {
    Err().message = "Xlinked MoveT2";
    Err().FlagInternalError();
    return;
  }
  auto new_it = at(now);
  if (new_it != moved_.end() && new_it->first == now) {
    Err().message = "Xlinked MoveT1";
    Err().FlagInternalError();
    return;
  }
  if (had_entry) {
    moved_.erase(old_it);
  } else if (moved_counter_ >= kMovedTableFull) {
    Err().message = "MovedT_Ovfl";
    Err().FlagInternalError();
    return;
  } else {
    ++moved_counter_;
  }
  // Searched afresh, because an erase above invalidates the earlier iterators.
  moved_.insert(at(now), Pair{now, file});
}

}  // namespace sorbek::engine
