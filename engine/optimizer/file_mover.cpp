// One move: the whole chain of a file or folder into the start of a free run. The writes
// go out in an order that keeps the file whole at its old or its new place whatever
// moment a crash or power cut falls at, with a device barrier between the steps:
//   1. the new chain in both FATs;
//   2. the data at the destination (for a folder with its own "." and ".." already right);
//   3. the directory entry's first cluster;
//   4. for a folder, the ".." entries of its subfolders;
//   5. the old chain freed in both FATs.
// Before 3 the destination is an unreferenced chain; after 3 the old clusters are.
// Within a defrag pass the moves are done in memory and their writes go out in batches,
// each step for the whole batch under one barrier (batch_writer.cpp).
#include <algorithm>

#include "engine/optimizer/copy_runs.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

namespace {
const char kOutsideWriteText[] = "Another program or Windows itself\rhas written to the drive.";
}

Optimizer::Optimizer(Volume& volume, VolumeAnalysis& analysis, ProgramState& program,
                     OptimizerHost& host)
    : volume_(volume), analysis_(analysis), program_(program), host_(host) {}

uint32_t Optimizer::Length(uint32_t file) const {
  const uint32_t size = analysis_.files[file].size;
  if (size == 0) return 0;
  return (size - 1) / Geo().bytes_per_cluster + 1;
}

void Optimizer::MarkLocked(uint32_t file, const std::string& name) {
  analysis_.MarkLocked(file, name);
}

std::string Optimizer::FullPath(uint32_t file, const std::string& name) const {
  return analysis_.FolderPathOf(file) + "\\" + name;
}

uint32_t Optimizer::ParentFirstCluster(uint32_t file) const {
  const uint32_t k = analysis_.files[file].FolderIndex();
  if (k == 0 || k >= static_cast<uint32_t>(analysis_.folders.Count())) return 0;
  return analysis_.files[analysis_.folders.entries[k].record].first_cluster;
}

bool Optimizer::ClaimInMemory(uint32_t d, uint32_t n) {
  FatTable& fat = volume_.fat;
  // Every cluster is checked before the first link, so a refused claim changes nothing.
  bool free = d >= 2 && n > 0 && uint64_t(d) + n - 1 <= volume_.HighestCluster() &&
              uint64_t(d) + n <= fat.entry.size();
  for (uint32_t c = d; free && c < d + n; ++c) free = fat.Get(c) == 0;
  if (!free) {
    if (!Err().failed) {
      // The free-run list went stale: the queued moves go out before it is rebuilt.
      FlushBatch();
      if (!HeldExclusively() && Disk().WriteLockHeld()) Disk().ReleaseWriteLock();
      volume_.BuildFreeRunList();
    }
    return false;
  }
  for (uint32_t c = d; c < d + n - 1; ++c) fat.Set(c, c + 1);
  fat.Set(d + n - 1, kFatEnd);
  return true;
}

bool Optimizer::ClaimRun(uint32_t d, uint32_t n) {
  return ClaimInMemory(d, n) && volume_.WriteFatRange(d, n);
}

bool Optimizer::CopyFileData(uint32_t file, uint32_t d, const RunList& source, uint32_t sectors) {
  const uint64_t bytes_per_sector = Geo().bytes_per_sector;
  uint64_t done = 0;
  return CopyRunsThroughBuffer(volume_, source, d, sectors,
                               analysis_.files[file].Has(FileFlags::MappedOpen), [&](uint32_t n) {
                                 done += n;
                                 host_.CopyProgress(done * bytes_per_sector,
                                                    uint64_t(sectors) * bytes_per_sector);
                               });
}

bool Optimizer::FreeRuns(const RunList& runs) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t r = 1; r <= runs.count; ++r) {
    if (runs.length[r] == 0) continue;
    for (uint32_t c = runs.start[r]; c < runs.start[r] + runs.length[r]; ++c) volume_.fat.Set(c, 0);
    ranges.emplace_back(runs.start[r], runs.length[r]);
  }
  return WriteFatRuns(std::move(ranges));
}

// Writes the FAT sectors of the given cluster ranges to both FATs. Ranges whose FAT sectors
// touch are written as one: the entries between them are as the in-memory FAT has them, so
// writing them again is harmless and saves a write per range.
bool Optimizer::WriteFatRuns(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  const VolumeGeometry& g = Geo();
  const uint32_t per_sector = g.type == FatType::kFat32   ? g.fat32_entries_per_sector
                              : g.type == FatType::kFat16 ? g.fat16_entries_per_sector
                                                          : 0xFFFFFFFFu;
  size_t i = 0;
  while (i < ranges.size()) {
    uint32_t first = ranges[i].first, end = ranges[i].first + ranges[i].second;
    size_t j = i + 1;
    while (j < ranges.size() && ranges[j].first / per_sector <= (end - 1) / per_sector + 1) {
      end = std::max(end, ranges[j].first + ranges[j].second);
      ++j;
    }
    if (!volume_.WriteFatRange(first, end - first)) return false;
    i = j;
  }
  return true;
}

void Optimizer::StatusTick() {
  platform::Clock& clock = Disk().Host().GetClock();
  const uint32_t now = clock.TickCount();
  if (now - last_status_ < 500) return;
  last_status_ = now;
  host_.SetStatusValue(3, StatusNumber(moved_files));
  const FreeRunList& fr = volume_.free_runs;
  if (fr.count - fr.cursor != noted_gaps_)
    host_.SetStatusValue(2, StatusNumber(fr.count - fr.cursor));
  host_.TickProgress();
  host_.MovedProgress(moved_files, moved_clusters);
}

void Optimizer::ShowOutsideWriteNotice(bool visible) {
  if (visible) {
    notice_shown_at_ = Disk().Host().GetClock().TickCount();
    notice_visible_ = true;
    host_.ShowNotice(kOutsideWriteText, true);
  } else if (notice_visible_) {
    notice_shown_at_ = 0;
    notice_visible_ = false;
    host_.ShowNotice("", false);
  }
  Disk().Host().UpdateWindow();
}

bool Optimizer::MoveFileToRun(uint32_t file, uint32_t& run_index) {
  if (Err().abort) return false;
  bool cleanup = false;
  bool ok = GuardRoutine(Err(), "FMF", false, [&] { return MoveBody(file, run_index, cleanup); });
  if (!ok && !cleanup) {
    // A failure that escaped the body (a run-time error) takes the same clean-up.
    if (!HeldExclusively() && Disk().WriteLockHeld() && batch_.empty() &&
        pending_frees_.empty()) {
      Disk().ReleaseWriteLock();
      batch_lock_ = false;
    }
    run_index = volume_.free_runs.cursor;
    host_.PumpMessages();
  }
  return ok;
}

bool Optimizer::MoveBody(uint32_t file, uint32_t& run_index, bool& cleanup) {
  DiskAccess& disk = Disk();
  VolumeState& st = disk.State();
  FreeRunList& fr = volume_.free_runs;
  FileRecord& rec = analysis_.files[file];
  const VolumeGeometry& g = Geo();
  const bool held = HeldExclusively();
  const bool reload_allowed = disk.options.block_writes || program_.Unattended;

  // 1. What moves where.
  if (run_index < 1 || run_index > fr.count || file == 0 || file >= analysis_.files.size())
    return false;
  noted_gaps_ = fr.count - fr.cursor;
  const uint32_t d = fr.start[run_index];
  const uint32_t old_first = rec.first_cluster;
  RunList source;
  const uint32_t n = ChainWalker(volume_).GetChainRuns(old_first, source);
  if (Err().abort) return false;
  if (n == 0 || n > fr.length[run_index]) {
    // Its chain does not match what the plan saw: it stays where it is.
    MarkLocked(file, "");
    return false;
  }
  RunList dest;
  dest.start.push_back(d);
  dest.length.push_back(n);
  dest.count = 1;

  // A move that cannot share the queued moves' barriers waits until they are written.
  const bool batching = batching_;
  PlannedMove plan;
  uint32_t generation = 1;
  if (batching) {
    planner_.SetLimits(PacedLimits(batch_limits, window_rate_));
    plan = PlanOf(file, source, d, n);
    if (planner_.Check(plan, generation) != BatchRefusal::kNone) {
      if (!FlushBatch(false)) return false;
      generation = 1;
    }
  }

  intptr_t held_file = 0;
  bool highlighted = false;
  auto fail = [&]() {
    cleanup = true;
    // The lock stays with the queued moves until they are written.
    if (!held && disk.WriteLockHeld() && batch_.empty() && pending_frees_.empty()) {
      disk.ReleaseWriteLock();
      batch_lock_ = false;
    }
    if (held_file > 0) host_.CloseHeldFile(held_file);
    if (map_ && highlighted) {
      map_->RestoreRuns(dest);
      map_->RestoreRuns(source);
    }
    run_index = fr.cursor;
    host_.PumpMessages();
    return false;
  };
  // Gives the destination back while the write lock is still held.
  auto undo_claim = [&]() {
    if (disk.WriteLockHeld()) {
      ErrorState saved = Err();
      if (FreeRuns(dest)) disk.WriteBarrier();
      Err() = saved;
    }
  };

  // 2. Highlight.
  if (map_) {
    map_->HighlightRuns(source, CellState::Moving);
    map_->HighlightRuns(dest, CellState::To);
    highlighted = true;
  }
  host_.ShowMapNow();

  // 3. The write lock (in a batch held from the first queued move to the batch's end). Held
  // exclusively, this only checks for writes by others: the exclusive lock is advisory
  // here, so it keeps nobody out.
  if (!disk.AcquireWriteLock(true)) return fail();
  if (batching && !held) batch_lock_ = true;
  if (st.written_by_other) {
    // The queued moves were planned over what has changed since: they are given up.
    DropQueuedMoves();
    HandleWriteByOther();
    return fail();
  }

  // 4, 5. The entry, checked against the record.
  st.fat_reloaded = false;
  EntryLocation loc;
  if (!LocateDirectoryEntry(file, loc)) return fail();
  // Also when held exclusively: the lock keeps nobody out, so the entry may have changed.
  if (!VerifyBeforeMove(file, loc)) return fail();

  // 6. A large file is held open so that nobody writes to it while the copy yields.
  const uint64_t threshold = uint64_t(disk.SectorBufferBytes()) * 5;
  if (rec.size > threshold && !disk.options.block_writes && !held) {
    held_file = host_.HoldFileOpen(FullPath(file, loc.name));
    if (held_file < 0) {
      held_file = 0;
      MarkLocked(file, loc.name);
      return fail();
    }
  }

  // A folder being packed: its packed copy takes the place of the data.
  std::vector<uint8_t> packed;
  const bool packing = static_cast<bool>(packed_image_);
  if (packing && !packed_image_(source, packed)) return fail();

  if (batching) {
    // Done in memory now; the writes go out with the batch.
    if (!ClaimInMemory(d, n)) return fail();
    QueuedMove q;
    q.file = file;
    q.old_first = old_first;
    q.dest = d;
    q.n = n;
    q.sectors = n * g.sectors_per_cluster;
    const uint32_t size = dirent::Size(loc.Entry());
    if (!rec.Has(FileFlags::Folder) && size > 0)
      q.sectors = std::min(q.sectors, (size - 1) / g.bytes_per_sector + 1);
    q.source = source;
    for (uint32_t r = 1; r <= source.count; ++r)
      for (uint32_t c = source.start[r]; c < source.start[r] + source.length[r]; ++c)
        q.source_links.push_back(volume_.fat.entry[c]);
    q.entry_sector = loc.sector;
    q.entry_index = loc.index;
    q.folder = rec.Has(FileFlags::Folder);
    q.packed = std::move(packed);
    q.held_file = held_file;
    held_file = 0;
    q.generation = generation;
    if (q.folder) {
      q.parent_first = ParentFirstCluster(file);
      q.subfolder_records = SubfolderRecords(file);
      for (uint32_t sub : q.subfolder_records)
        q.subfolders.push_back(analysis_.files[sub].first_cluster);
    }
    q.ancestors = plan.ancestors;
    SetSourceLinks(q, false);
    rec.first_cluster = d;
    batch_.push_back(std::move(q));
    planner_.Add(plan, generation);
  }

  // 7. The new chain, on the medium before any data goes out.
  bool reloaded = false;
  if (!batching) {
    if (!ClaimRun(d, n)) return fail();
    if (!disk.WriteBarrier()) {
      undo_claim();
      return fail();
    }

    // 8. The data; a folder's own "." and ".." are set in the copy before anything points
    // at it.
    uint32_t sectors = n * g.sectors_per_cluster;
    const uint32_t entry_size = dirent::Size(loc.Entry());
    if (!rec.Has(FileFlags::Folder) && entry_size > 0) {
      sectors = std::min(sectors, (entry_size - 1) / g.bytes_per_sector + 1);
    }
    if (packing ? !disk.WriteSectors(volume_.ClusterToSector(d), packed.data(), sectors,
                                     WriteKind::kDirectoryData)
                : !CopyFileData(file, d, source, sectors)) {
      undo_claim();
      return fail();
    }
    if (rec.Has(FileFlags::Folder) && !FixOwnDotEntries(d, ParentFirstCluster(file))) {
      undo_claim();
      return fail();
    }
    if (!disk.WriteBarrier()) {
      undo_claim();
      return fail();
    }

    // 10, 11. The entry points at the new chain.
    if (st.fat_reloaded && !LocateDirectoryEntry(file, loc)) {
      undo_claim();
      return fail();
    }
    if (!UpdateEntryFirstCluster(loc, old_first, d)) {
      undo_claim();
      return fail();
    }
    if (!disk.WriteBarrier()) return fail();
    rec.first_cluster = d;  // 9

    // 12. Subfolders' "..", then the old chain freed.
    if (rec.Has(FileFlags::Folder)) {
      if (!FixFolderLinks(file, d) || !disk.WriteBarrier()) return fail();
    }
    if (!FreeRuns(source) || !disk.WriteBarrier()) return fail();

    // 13. Locks and handle.
    if (!held) disk.ReleaseWriteLock();
    if (held_file > 0) host_.CloseHeldFile(held_file);
    held_file = 0;

    // 14. Another program wrote meanwhile.
    reloaded = st.fat_reloaded;
    if (reloaded) {
      if (!reload_allowed) {
        st.written_by_other = true;
        Err().abort = true;
        cleanup = true;
        run_index = fr.cursor;
        return false;
      }
      st.fat_reloaded = false;
    }
  }  // one move on its own

  // 15. The free-run list follows.
  if (reloaded) {
    // The list was rebuilt from the reloaded FAT; the in-memory FAT is current.
    volume_.BuildFreeRunList();
  } else {
    fr.start[run_index] = d + n;
    fr.length[run_index] -= n;
    if (run_index == fr.count) {
      while (fr.count > fr.cursor && fr.length[fr.count] == 0) --fr.count;
    }
    for (uint32_t r = 1; r <= source.count; ++r) ReleaseRun(source.start[r], source.length[r]);
  }
  if (map_) map_->VacateRuns(source);
  run_index = fr.cursor;
  if (map_) map_->FillRuns(dest);

  // 16. Counters.
  if (rec.Has(FileFlags::Fragmented)) {
    rec.flags &= ~FileFlags::Fragmented;
    --fragments_left;
    host_.SetStatusValue(1, StatusNumber(fragments_left));
    analysis_.chains.fragmented_clusters -= static_cast<int32_t>(n);
  }
  if (packing) {
    host_.ShowMapNow();
    return !Err().failed;
  }
  if (batching) {
    if (batch_.size() >= planner_.Limits().max_files) {
      FlushBatch(false);
    } else {
      // A window is written only once it is full or meets what it cannot hold: Stop and
      // the map are served between the moves queued meanwhile (Stop then writes the window).
      host_.PumpMessages();
    }
  }
  ++moved_files;
  moved_clusters += n;

  // 17, 18.
  StatusTick();
  RecordMove(file, old_first);
  host_.FileMoved(file, n);
  host_.ShowMapNow();
  return !Err().failed;
}

}  // namespace sorbek::engine
