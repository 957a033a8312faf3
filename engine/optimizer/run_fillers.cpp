// The ways a free run is filled when no single file fits it exactly: sliding the block of
// files behind it down, several smaller files, or moving the file that blocks it away.
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

// Checks that whole, movable files exactly fill the space up to the next free run, ten at most,
// and that this block is no longer than the run. Only the first file is then moved. With 50 free
// clusters at 100 and files of 12 and 18 at 150, the block is 30 and the file at 150 goes down.
bool Optimizer::SlideBlockDown(uint32_t run_index) {
  const FreeRunList& fr = volume_.free_runs;
  if (run_index >= fr.count) return false;
  const uint32_t e = fr.start[run_index] + fr.length[run_index];
  uint32_t next = run_index + 1;
  while (next <= fr.count && fr.length[next] == 0) ++next;
  if (next > fr.count) return false;
  const uint32_t block = fr.start[next] - e;
  if (block > fr.length[run_index]) return false;
  uint32_t total = 0, first = 0;
  for (int files = 0; files < 10 && total < block; ++files) {
    const uint32_t f = FindFileAt(e + total);
    if (f == 0) return false;
    const FileRecord& r = analysis_.files[f];
    // FindFileAt may return a file that has since moved away, so its present position is compared.
    if (r.first_cluster != e + total ||
        r.Has(FileFlags::Fragmented | FileFlags::Unmovable | FileFlags::Excluded))
      return false;
    if (first == 0) first = f;
    total += Length(f);
  }
  if (total != block) return false;
  uint32_t r = run_index;
  return MoveFileToRun(first, r);
}

// Tries for a file of the exact length first, then accepts shorter ones, each placed behind the
// one before. The result is true as soon as a file was chosen, even if its move failed.
bool Optimizer::FillRunWithSeveral(uint32_t run_index) {
  const FreeRunList& fr = volume_.free_runs;
  uint32_t r = run_index;
  uint32_t s = fr.start[r];
  bool allow_partial = false, result = false;
  int moves = 0;
  // The index is trusted only while its run begins where the last file ended; a changed list ends
  // the loop.
  while (!Err().abort && r <= fr.count && fr.start[r] == s && fr.length[r] > 0) {
    const uint32_t f = ChooseFileForRun(r, fr.length[r], false, allow_partial, true);
    if (f == 0) {
      if (allow_partial) break;
      allow_partial = true;
      continue;
    }
    result = true;
    const uint32_t n = Length(f);
    if (!MoveFileToRun(f, r)) {
      // The choice took the file out of its bucket, so after a failed move it is listed again.
      UpdateBucket(f, false, true);
      break;
    }
    if (big_retry_ || ++moves >= 16 || moved_counter_ >= kMovedTableFull ||
        (mode_ >= 1 && mode_ <= 3))
      break;
    s += n;
  }
  host_.PumpMessages();
  return result;
}

// Moves the file right behind the run away so that the gap grows, at most twice, the second time
// with the run found again from the cursor.
bool Optimizer::EvictBlocker(uint32_t run_index) {
  const FreeRunList& fr = volume_.free_runs;
  uint32_t r = run_index;
  bool result = false;
  for (int round = 0; round < 2; ++round) {
    if (r >= fr.count) break;
    const uint32_t end = fr.start[r] + fr.length[r];
    const uint32_t f = FindFileAt(end);
    if (f == 0) break;
    const FileRecord& rec = analysis_.files[f];
    if (rec.first_cluster != end ||
        rec.Has(FileFlags::BootFile | FileFlags::Unmovable | FileFlags::Excluded))
      break;
    const uint32_t n = Length(f);
    // Asks, without unlinking, what would fit if the blocker were gone: a run of 8 with a blocker
    // of 5 is tried as 13. If that file is longer than the blocker, one eviction is enough. The
    // call must come first, as it sets best_size_.
    if (ChooseFileForRun(r, fr.length[r] + n, false, true, false) != 0 && n < best_size_) {
      if (MoveBlockerAway(r, f)) result = true;
      break;
    }
    const uint32_t old_start = fr.start[r];
    if (!MoveBlockerAway(r, f)) break;
    result = true;
    if (moved_counter_ >= kMovedTableFull) break;
    r = fr.cursor;
    while (r <= fr.count && (fr.length[r] == 0 || fr.start[r] < old_start)) ++r;
    if (r >= fr.count) break;
  }
  return result;
}

bool Optimizer::MoveBlockerAway(uint32_t& run_index, uint32_t file) {
  FreeRunList& fr = volume_.free_runs;
  const uint32_t n = Length(file);
  uint32_t d = FindFarRun(run_index + 1, n, file);
  if (d == 0) return false;
  bool split = false;
  if (d == fr.count) {
    // The file goes to the very end of the volume: the last run gives up its tail.
    if (fr.count + 2 > fr.start.size()) {
      fr.start.resize(size_t(fr.count * 1.2) + 101, 0);
      fr.length.resize(fr.start.size(), 0);
      fr.capacity = fr.start.size() - 1;
    }
    // The last run is split so the file ends up at its tail: 100 clusters at 9000 and a file of 30
    // give 70 at 9000 and 30 at 9070. FindFarRun has made sure that the run is long enough.
    fr.length[d] -= n;
    ++fr.count;
    fr.start[fr.count] = fr.start[d] + fr.length[d];
    fr.length[fr.count] = n;
    d = fr.count;
    split = true;
  }
  if (MoveFileToRun(file, d)) {
    UpdateBucket(file, true, true);
    run_index = fr.cursor;
    return true;
  }
  // After a failed move the split no longer matches the free space, so the list is rebuilt once
  // the batch has been flushed.
  if (split && FlushBatch()) volume_.BuildFreeRunList();
  run_index = fr.cursor;
  return false;
}

}  // namespace sorbek::engine
