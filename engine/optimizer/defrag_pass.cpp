// The defrag pass: fragmented files first, moved whole into best-fitting runs; then every
// free run from the start of the volume filled with files taken from as far back as
// possible; then folder packing and the placeholder for the holes that remain.
#include <algorithm>

#include "engine/optimizer/free_space.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

void Optimizer::ResetPass() {
  moved_files = 0;
  moved_clusters = 0;
  fragments_left = 0;
}

std::vector<uint32_t> Optimizer::FragmentFiles() const {
  std::vector<uint32_t> out;
  out.reserve(fragment_list_.size());
  for (const Pair& p : fragment_list_) out.push_back(p.second);
  return out;
}

bool Optimizer::FindEntryPath(uint32_t file, std::string* path) {
  if (file == 0 || file >= analysis_.files.size()) return false;
  // A lookup for the report never stops the run.
  const ErrorState saved = Err();
  EntryLocation loc;
  const bool found = LocateDirectoryEntry(file, loc) && !loc.name.empty();
  Err() = saved;
  if (found) *path = FullPath(file, loc.name);
  return found;
}

void Optimizer::ClearTables() {
  class_bound_.clear();
  bucket_head_.clear();
  bucket_next_.clear();
  candidates_.clear();
  candidates_.shrink_to_fit();
  moved_.clear();
  fragment_list_.clear();
  fragment_list_.shrink_to_fit();
}

void Optimizer::RefreshFragBar() { host_.UpdateFragBar(analysis_.chains); }

void Optimizer::DefragPass() {
  analysis_.pass.defrag_pass_running = true;
  analysis_.pass.defrag_fragmented_files = &fragments_left;
  batching_ = batch_moves;
  GuardRoutine(Err(), "FDP", 0, [&] {
    PassBody();
    return 0;
  });
  FlushBatch();
  batching_ = false;
  // Whatever ended the pass (a stop too), the summary counts what is still fragmented.
  analysis_.chains.fragmented_files = fragments_left + analysis_.totals.unfixable_fragmented;
  analysis_.pass.defrag_fragmented_files = nullptr;
  analysis_.pass.defrag_pass_running = false;
}

void Optimizer::PassBody() {
  const FreeRunList& fr = volume_.free_runs;
  mode_ = program_.SwapStage;
  // 1.
  const int32_t unfixable = analysis_.totals.unfixable_fragmented;
  fragments_left = analysis_.chains.fragmented_files - unfixable;
  host_.ShowStatusPanel("Defragmenting", "Fragments:", StatusNumber(fragments_left),
                        "Gaps:", StatusNumber(int64_t(fr.count) - fr.cursor), "Moved:");
  // 2.
  class_bound_.assign(kClassCount + 1, 0);
  for (int k = 1; k <= 64; ++k) class_bound_[k] = static_cast<uint32_t>(k);
  for (int k = 65; k <= kClassCount; ++k) class_bound_[k] = 128u << (k - 65);
  bucket_head_.assign(kClassCount + 2, 0);
  bucket_next_.assign(analysis_.files.size() + 1, 0);
  moved_.clear();
  moved_.reserve(1024);
  moved_counter_ = 1;
  const uint32_t highest = volume_.HighestCluster();
  three_quarter_point_ = highest - highest / 4;
  big_retry_ = false;
  smallest_failed_ = kNone;
  fragment_list_.clear();
  last_status_ = Disk().Host().GetClock().TickCount();
  candidates_.clear();

  // 3. The big-file stage and the three-quarter sweep.
  if (fragments_left > 0) {
    for (uint32_t f = 1; f < analysis_.files.size(); ++f) {
      const FileRecord& r = analysis_.files[f];
      if (r.Has(FileFlags::Fragmented) && !r.Has(FileFlags::Unmovable | FileFlags::Excluded))
        fragment_list_.emplace_back(r.first_cluster, f);
    }
    std::sort(fragment_list_.begin(), fragment_list_.end());
    host_.PumpMessages();
    if (Err().abort) return;
    if (!fragment_list_.empty()) {
      moved_.clear();
      moved_counter_ = 1;
      BigFragmentPass(false);
      if (mode_ < 2 && fragments_left > 0 && !Err().abort) {
        three_quarter_ = true;
        FillSweep(three_quarter_point_);
      }
    }
  }
  // 4.
  three_quarter_ = false;
  if (Err().abort) return;
  if (mode_ == -1) {
    if (fragments_left > 0) FillSweep(0);
    return;
  }
  if (mode_ == 1) {
    if (fragments_left > 0) FillSweep(reserved_boundary);
    if (!Err().abort && fragments_left > 0) FillSweep(0);
    if (Err().abort) return;
    host_.SetProgressCaption("Moving files");
    FlushBatch();
    if (first_swap_step) first_swap_step();
    if (Err().abort) return;
    mode_ = 2;
    if (second_swap_step) second_swap_step();
    return;
  }
  FillSweep(0);
  if (moved_files > 0) RefreshFragBar();
  analysis_.chains.fragmented_files = fragments_left + analysis_.totals.unfixable_fragmented;
  if (Err().abort) return;
  if (HeldExclusively() && analysis_.totals.deleted_entries > 0) {
    // Folders another program wrote into since the scan are not packed from its plan.
    Disk().AcquireWriteLock(false);
    // A folder packed into a new chain leaves a gap where it was; the sweep closes it.
    if (!Disk().State().written_by_other && PackFolders() > 0 && !Err().abort) {
      host_.ShowStatusPanel("Defragmenting", "Fragments:", StatusNumber(fragments_left),
                            "Gaps:", StatusNumber(int64_t(fr.count) - fr.cursor), "Moved:");
      FillSweep(0);
      analysis_.chains.fragmented_files = fragments_left + analysis_.totals.unfixable_fragmented;
    }
  }
  if (Err().abort) return;
  bool plugged = false;
  if (fr.cursor < fr.count) plugged = PlugHoles();
  if (!plugged && !Err().abort && FlushBatch()) {
    host_.DeleteFile(volume_.current_root + "VMFILE1.TMP");
    Disk().AcknowledgeOwnWrites();  // our own deletion, not another program's write
  }
}

bool Optimizer::BigFragmentPass(bool update_buckets) {
  return GuardRoutine(Err(), "FD", false, [&] {
    const VolumeGeometry& g = Geo();
    const int64_t step = std::max<uint32_t>(1, 4096 / g.sectors_per_cluster);
    int64_t next_refresh = moved_clusters + step;
    uint32_t t = 16384 / g.sectors_per_cluster;
    int passes = 0;
    bool moved_any = false;
    big_retry_ = false;
    smallest_failed_ = kNone;
    uint32_t s = kNone;
    for (;;) {
      bool stop = false;
      for (const Pair& p : fragment_list_) {
        const uint32_t f = p.second;
        const FileRecord& rec = analysis_.files[f];
        if (!rec.Has(FileFlags::Fragmented) || rec.Has(FileFlags::Unmovable | FileFlags::Excluded))
          continue;
        const uint32_t n = Length(f);
        if (!(t < n && n < s)) continue;
        uint32_t r = BestFitRun(volume_.free_runs.cursor, n);
        // Held in pieces only by what cannot move (a FAT32 root's cluster, say): moved
        // whole, it would leave holes that nothing behind them can fill.
        if (r != 0 && StrandsFreeSpace(f, r, n)) continue;
        if (r != 0) {
          const bool ok = MoveFileToRun(f, r);
          if (ok && !rec.Has(FileFlags::Fragmented)) {
            moved_any = true;
            if (rec.size <= g.largest_file_to_move) {
              if (update_buckets) {
                UpdateBucket(f, true, true);
              } else {
                moved_.clear();
                moved_counter_ = 1;
              }
            }
          }
          if (Err().abort) return moved_any;
          if (moved_counter_ >= kMovedTableFull) {
            if (fragments_left > 0) big_retry_ = true;
            stop = true;
            break;
          }
          if (moved_clusters >= next_refresh) {
            RefreshFragBar();
            next_refresh = moved_clusters + step;
          }
          s = kNone;
        } else {
          if (n < s) {
            s = n;
            smallest_failed_ = n;
          }
          if (t >= s - 1) break;
        }
      }
      if (stop) break;
      host_.PumpMessages();
      if (Err().abort) break;
      t /= 2;
      if (t == 0) break;
      if (++passes >= 8) t = 1;
    }
    RefreshFragBar();
    if (fragments_left <= 0) smallest_failed_ = kNone;
    return moved_any;
  });
}

void Optimizer::FillSweep(uint32_t start_cluster) {
  GuardRoutine(Err(), "FRH", 0, [&] {
    const FreeRunList& fr = volume_.free_runs;
    while (!Err().abort) {
      if (fr.count == 0 || fr.cursor > fr.count) return 0;
      const uint32_t f = fr.start[fr.cursor];
      candidates_.clear();
      for (uint32_t i = 1; i < analysis_.files.size(); ++i) {
        const FileRecord& r = analysis_.files[i];
        if (Movable(r) && r.first_cluster > f) candidates_.emplace_back(r.first_cluster, i);
      }
      if (candidates_.empty()) {
        host_.PumpMessages();
        return 0;
      }
      std::sort(candidates_.begin(), candidates_.end());
      if (FillGaps(start_cluster, f)) return 0;
    }
    return 0;
  });
}

bool Optimizer::FillGaps(uint32_t start_cluster, uint32_t f) {
  return GuardRoutine(Err(), "FP", false, [&] {
    const FreeRunList& fr = volume_.free_runs;
    moved_.clear();
    moved_counter_ = 1;
    BuildSizeBuckets();
    for (;;) {  // step 2: from the start cluster
      uint32_t p = start_cluster;
      uint32_t i = fr.cursor;
      if ((mode_ == -1 || three_quarter_) && fragments_left == 0) return true;
      bool restart = false;
      while (!restart) {
        if (Err().abort) return false;
        if (fr.cursor > fr.count || fr.start[fr.cursor] < f || moved_counter_ >= kMovedTableFull)
          return false;
        if (big_retry_ && BigFragmentPass(true)) {
          restart = true;
          continue;
        }
        while (i <= fr.count && (fr.length[i] == 0 || fr.start[i] < p)) ++i;
        if (i >= fr.count && (TB || i > fr.count)) return true;
        p = fr.start[i];
        const uint32_t file = ChooseFileForRun(i, fr.length[i], true, true, true);
        if (file == 0) {
          if (SlideBlockDown(i) || FillRunWithSeveral(i) ||
              (start_cluster == 0 && EvictBlocker(i))) {
            i = fr.cursor;  // runs may have merged; the walk finds P again
            continue;
          }
          ++p;
          ++i;
        } else {
          uint32_t r = i;
          if (!MoveFileToRun(file, r)) UpdateBucket(file, false, true);
          i = r;
        }
      }
    }
  });
}

bool Optimizer::PlugHoles() {
  return GuardRoutine(Err(), "FH", false, [&] { return PlugHolesBody(); });
}

bool Optimizer::PlugHolesBody() {
  if (!FlushBatch()) return false;
  DiskAccess& disk = Disk();
  FreeRunList& fr = volume_.free_runs;
  const VolumeGeometry& g = Geo();
  // Held exclusively this only checks for writes by others (the lock is advisory).
  if (!disk.EnsureWriteAccess()) return false;
  if (disk.State().written_by_other) {
    disk.State().written_by_other = false;
    if (!volume_.LoadFat()) {
      if (!HeldExclusively()) disk.ReleaseWriteLock();
      return false;
    }
    volume_.BuildFreeRunList();
  }
  // The placeholder must exist, empty, before its chain is made: a chain nobody can
  // point at would stay behind as lost clusters.
  uint32_t current = 0;
  if (!analysis_.RootEntry("VMFILE1.TMP", current, 0, false) || current != 0) {
    if (!HeldExclusively()) disk.ReleaseWriteLock();
    return false;
  }
  // At most 2 MB worth of clusters, and never more than a tenth of the free space: on a
  // small volume 2 MB is nearly all of it.
  uint64_t free_total = 0;
  for (uint32_t i = 1; i <= fr.count; ++i) free_total += fr.length[i];
  const uint32_t limit = static_cast<uint32_t>(
      std::min<uint64_t>((1048576 / g.bytes_per_cluster) * 2, free_total / 10));
  const uint32_t last_start = fr.count ? fr.start[fr.count] : 0;
  uint64_t total = 0;
  uint32_t last = 0;
  for (uint32_t i = fr.cursor; i <= fr.count; ++i) {
    if (fr.length[i] == 0) continue;
    if (fr.start[i] >= last_start) break;
    if (total + fr.length[i] > limit) break;
    total += fr.length[i];
    last = i;
  }
  bool plugged = false;
  uint32_t first = 0;
  if (last != 0) {
    first = LinkFreeRuns(volume_, fr.cursor, last);
    if (first != 0 && disk.WriteBarrier()) {
      if (analysis_.RootEntry("VMFILE1.TMP", current, first, true)) {
        plugged = true;
        // The plug is a chain like any other: the summary's free space is the file
        // system's.
        ++analysis_.chains.chain_count;
        analysis_.chains.clusters_in_chains += static_cast<int32_t>(total);
        if (map_) {
          for (uint32_t i = fr.cursor; i <= last; ++i)
            for (uint32_t c = fr.start[i]; c < fr.start[i] + fr.length[i]; ++c)
              map_->MarkClusterCell(c, CellState::Files);
        }
      } else if (!Err().abort) {
        // Nobody points at the chain: give it back.
        RunList runs;
        ChainWalker(volume_).GetChainRuns(first, runs);
        if (!Err().abort && FreeRuns(runs)) disk.WriteBarrier();
      }
    }
  }
  if (!HeldExclusively()) disk.ReleaseWriteLock();
  if (first != 0) volume_.BuildFreeRunList();
  return plugged;
}

}  // namespace sorbek::engine
