// Moves in batches. The mover does a move in memory at once (the new chain claimed, the old
// one freed, the record, the free-run list and the map updated) and queues its writes. The
// planner gives each queued move a generation, later than that of every queued move it
// meets (see MoveBatchPlanner). The window of queued moves then goes out generation after
// generation, each one a step at a time for all its moves, with one barrier per step:
//   1. the old chains of the generation before freed, and this generation's new chains,
//      both FATs;
//   2. the data at every destination (a folder's own "." and ".." already right);
//   3. the directory entries, the entries of one sector written together;
//   4. the ".." entries of the moved folders' subfolders.
// The old chains of a window's last generation are freed with the next window's first new
// chains, or on their own when something else is to be written. A cut in any step leaves
// each file whole at its old or its new place, as for one move: a new chain is on the
// medium before its data, its data before the entry that points at it, and an old chain
// is freed only once that entry is on the medium. The FAT sectors of a generation are
// written from the FAT as the medium has it at that step, not from the in-memory FAT,
// which already shows the whole window done.
#include <algorithm>
#include <map>

#include "engine/optimizer/medium_fat.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

PlannedMove Optimizer::PlanOf(uint32_t file, const RunList& source, uint32_t d, uint32_t n) const {
  PlannedMove m;
  const FileRecord& rec = analysis_.files[file];
  m.file = file;
  m.folder = rec.Has(FileFlags::Folder);
  m.packed = static_cast<bool>(packed_image_);
  m.dest = d;
  m.length = n;
  m.bytes = uint64_t(n) * Geo().bytes_per_cluster;
  for (uint32_t r = 1; r <= source.count; ++r)
    m.source.emplace_back(source.start[r], source.length[r]);
  const FolderTable& ft = analysis_.folders;
  for (int32_t k = static_cast<int32_t>(rec.FolderIndex()); k > 0 && k < ft.Count();
       k = ft.entries[k].parent) {
    m.ancestors.push_back(static_cast<uint32_t>(ft.entries[k].record));
    if (m.ancestors.size() > static_cast<size_t>(ft.Count())) break;  // a loop in the table
  }
  return m;
}

const Optimizer::QueuedMove* Optimizer::FirstQueued(uint32_t file) const {
  for (const QueuedMove& q : batch_)
    if (q.file == file) return &q;
  return nullptr;
}

// The old chain's FAT entries as they were (linked) or free.
void Optimizer::SetSourceLinks(const QueuedMove& q, bool linked) {
  size_t i = 0;
  for (uint32_t r = 1; r <= q.source.count; ++r) {
    for (uint32_t c = q.source.start[r]; c < q.source.start[r] + q.source.length[r]; ++c, ++i) {
      if (linked) {
        volume_.fat.entry[c] = q.source_links[i];
      } else {
        volume_.fat.Set(c, 0);
      }
    }
  }
}

void Optimizer::DropQueuedMoves() {
  std::vector<QueuedMove> moves;
  moves.swap(batch_);
  planner_.Clear();
  if (moves.empty()) return;
  DropBatch(moves, false);
  for (QueuedMove& q : moves)
    if (q.held_file > 0) host_.CloseHeldFile(q.held_file);
}

// Old chains whose entries are on the medium and that the FAT on the medium still links:
// freed in the (reloaded) in-memory FAT and written.
bool Optimizer::WritePendingFrees() {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  ranges.swap(pending_frees_);
  if (ranges.empty()) return true;
  for (const auto& [start, length] : ranges)
    for (uint32_t c = start; c < start + length; ++c) volume_.fat.Set(c, 0);
  return WriteFatRuns(ranges) && Disk().WriteBarrier();
}

void Optimizer::HandleWriteByOther() {
  DiskAccess& disk = Disk();
  VolumeState& st = disk.State();
  const bool reload_allowed = disk.options.block_writes || program_.Unattended;
  if (reload_allowed || !pending_frees_.empty()) {
    if (reload_allowed) st.written_by_other = false;
    if (volume_.LoadFat()) {
      // Freed on the FAT as the other program left it, never over it.
      if (disk.WriteLockHeld() || HeldExclusively()) WritePendingFrees();
      if (reload_allowed) {
        if (!HeldExclusively()) {
          disk.ReleaseWriteLock();
          batch_lock_ = false;
        }
        volume_.BuildFreeRunList();
      }
    }
    pending_frees_.clear();
  }
  if (!reload_allowed) Err().abort = true;
}

bool Optimizer::FlushBatch(bool final) {
  DiskAccess& disk = Disk();
  VolumeState& st = disk.State();
  const bool held = HeldExclusively();
  std::vector<QueuedMove> moves;
  moves.swap(batch_);
  planner_.Clear();
  bool ok = true;
  bool reloaded = false;
  if (!moves.empty() || (final && !pending_frees_.empty())) {
    if (Err().failed) {
      // The run has failed: nothing more is written, the moves are undone in memory. Old
      // chains still waiting to be freed stay behind as lost clusters.
      DropBatch(moves, false);
      pending_frees_.clear();
      ok = false;
    } else {
      // A Stop finishes the window: its moves are half done only in memory.
      const bool stopped = Err().abort;
      Err().abort = false;
      st.fat_reloaded = false;
      // Nothing of the window is written when another program wrote since it was planned.
      if (!disk.AcquireWriteLock(false) || st.written_by_other) {
        DropBatch(moves, false);
        if (st.written_by_other) HandleWriteByOther();
        ok = false;
      } else {
        platform::Clock& clock = disk.Host().GetClock();
        const uint32_t began = clock.TickCount();
        uint64_t bytes = 0;
        for (const QueuedMove& q : moves) bytes += uint64_t(q.sectors) * Geo().bytes_per_sector;
        ok = GuardRoutine(Err(), "FMF", false, [&] { return WriteBatch(moves, !final); });
        NoteWindowRate(bytes, clock.TickCount() - began);
        reloaded = st.fat_reloaded;
      }
      if (stopped) Err().abort = true;
    }
    for (QueuedMove& q : moves)
      if (q.held_file > 0) host_.CloseHeldFile(q.held_file);
  }
  if (!ok) pending_frees_.clear();
  // The lock stays while old chains wait to be freed with the next window.
  if (pending_frees_.empty()) {
    if (!held && batch_lock_ && disk.WriteLockHeld()) disk.ReleaseWriteLock();
    batch_lock_ = false;
  }
  if (reloaded) {
    // Another program wrote while the data went out; the moves written are whole on the
    // medium, the rest was given up.
    if (!(disk.options.block_writes || program_.Unattended)) {
      st.written_by_other = true;
      Err().abort = true;
      return false;
    }
    st.fat_reloaded = false;
    volume_.BuildFreeRunList();
  }
  host_.PumpMessages();
  return ok && !Err().failed;
}

// How fast the windows go out, barriers included: what the next window's bytes are paced by.
// A window under 1 MB says nothing; one quicker than 20 ms counts as 20 ms (the tick is
// too coarse below that).
void Optimizer::NoteWindowRate(uint64_t bytes, uint32_t ms) {
  if (bytes < (1u << 20)) return;
  const uint64_t rate = bytes * 1000 / std::max<uint32_t>(ms, 20);
  window_rate_ = window_rate_ == 0 ? rate : (window_rate_ + rate) / 2;
}

bool Optimizer::WriteBatch(std::vector<QueuedMove>& moves, bool keep_frees) {
  DiskAccess& disk = Disk();
  FatTable& fat = volume_.fat;
  uint32_t generations = 0;
  for (const QueuedMove& q : moves) generations = std::max(generations, q.generation);
  if (generations > 0) {
    ++batch_stats.windows;
    batch_stats.generations += static_cast<int32_t>(generations);
    batch_stats.deepest = std::max(batch_stats.deepest, generations);
  }

  // Moves that would wait on each other generation after generation may go through scratch
  // runs instead (see WriteStaged).
  std::vector<StagedFile> files;
  const bool staged = PlanStaging(moves, generations, files);

  // The FAT entries the window touches: as the medium has them, and as memory has them.
  MediumFat view(fat);
  for (const QueuedMove& q : moves) {
    view.Touch(q.dest, q.n);
    for (uint32_t r = 1; r <= q.source.count; ++r)
      view.Touch(q.source.start[r], q.source.length[r]);
  }
  for (const auto& [start, length] : pending_frees_) view.Touch(start, length);
  if (staged)
    for (const StagedFile& f : files)
      if (f.scratch) view.Touch(f.scratch, moves[f.last].n);
  view.StartFromMemory();
  // Undone in reverse, the moves leave what the medium has (the pending old chains are
  // written free with the first generation, so their values before never go out).
  for (auto q = moves.rbegin(); q != moves.rend(); ++q) {
    view.Free(q->dest, q->n);
    size_t i = 0;
    for (uint32_t r = 1; r <= q->source.count; ++r)
      for (uint32_t c = q->source.start[r]; c < q->source.start[r] + q->source.length[r]; ++c)
        view.Set(c, q->source_links[i++]);
  }
  for (const auto& [start, length] : pending_frees_) view.Free(start, length);
  auto write_fat = [&](const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    return view.WriteWith([&] { return WriteFatRuns(ranges); });
  };
  if (staged) {
    ++batch_stats.staged_windows;
    return WriteStaged(moves, files, view, keep_frees);
  }
  std::vector<std::pair<uint32_t, uint32_t>> frees;
  frees.swap(pending_frees_);
  // A failure before a generation's entries: it and every later one are given up in memory,
  // the claims of step 1 written back as free.
  auto give_up = [&](uint32_t from) {
    std::vector<QueuedMove> dropped;
    for (QueuedMove& q : moves)
      if (q.generation >= from) dropped.push_back(q);
    DropBatch(dropped, true);
    return false;
  };
  for (uint32_t gen = 1; gen <= generations; ++gen) {
    std::vector<QueuedMove*> now;
    for (QueuedMove& q : moves)
      if (q.generation == gen) now.push_back(&q);
    // 1. Old chains of the generation before, new chains of this one.
    std::vector<std::pair<uint32_t, uint32_t>> ranges = frees;
    for (const auto& [start, length] : frees) view.Free(start, length);
    for (const QueuedMove* q : now) {
      view.Claim(q->dest, q->n);
      ranges.emplace_back(q->dest, q->n);
    }
    frees.clear();
    if (!write_fat(ranges) || !disk.WriteBarrier()) return give_up(gen);
    // 2. Data.
    for (const QueuedMove* q : now) {
      const bool ok = q->packed.empty()
                          ? CopyFileData(q->file, q->dest, q->source, q->sectors)
                          : disk.WriteSectors(volume_.ClusterToSector(q->dest), q->packed.data(),
                                              q->sectors, WriteKind::kDirectoryData);
      if (!ok || (q->folder && !FixOwnDotEntries(q->dest, q->parent_first))) return give_up(gen);
    }
    if (!disk.WriteBarrier()) return give_up(gen);
    const bool reloaded = disk.State().fat_reloaded;
    if (reloaded) {
      // Another program wrote while the data went out, and the FAT was read again: this
      // generation is finished on its own, the later ones are given up.
      std::vector<QueuedMove> later;
      for (QueuedMove& q : moves)
        if (q.generation > gen) later.push_back(q);
      DropBatch(later, false);
      for (QueuedMove* q : now) {
        EntryLocation loc;
        if (!LocateDirectoryEntry(q->file, loc)) return false;
        q->entry_sector = loc.sector;
        q->entry_index = loc.index;
      }
    }
    // 3. Entries, one write per sector.
    std::vector<EntryFix> fixes;
    for (const QueuedMove* q : now)
      fixes.push_back({q->entry_sector, q->entry_index, q->old_first, q->dest});
    if (!WriteEntryFixes(fixes)) return false;
    if (!disk.WriteBarrier()) return false;
    // 4. Folder links.
    bool folders = false;
    for (const QueuedMove* q : now) {
      if (!q->folder) continue;
      folders = true;
      for (uint32_t sub : q->subfolders)
        if (!SetDotEntry(sub, false, 0, q->dest)) return false;
    }
    if (folders && !disk.WriteBarrier()) return false;
    for (const QueuedMove* q : now) AppendRuns(q->source, frees);
    if (reloaded) {
      // The reloaded FAT still links the old chains.
      for (QueuedMove* q : now) SetSourceLinks(*q, false);
      return WriteFatRuns(frees) && disk.WriteBarrier();
    }
  }
  // The last generation's old chains.
  return FreeAfterWindow(std::move(frees), view, keep_frees);
}

bool Optimizer::FreeAfterWindow(std::vector<std::pair<uint32_t, uint32_t>> ranges, MediumFat& view,
                                bool keep_frees) {
  if (keep_frees) {
    pending_frees_ = std::move(ranges);
    return true;
  }
  for (const auto& [start, length] : ranges) view.Free(start, length);
  return view.WriteWith([&] { return WriteFatRuns(ranges); }) && Disk().WriteBarrier();
}

// Entries of one sector are written together.
bool Optimizer::WriteEntryFixes(const std::vector<EntryFix>& fixes) {
  DiskAccess& disk = Disk();
  const VolumeGeometry& g = Geo();
  std::map<uint32_t, std::vector<const EntryFix*>> by_sector;
  for (const EntryFix& f : fixes) by_sector[f.sector].push_back(&f);
  std::vector<uint8_t> sector(g.bytes_per_sector);
  for (const auto& [s, list] : by_sector) {
    if (!disk.ReadSectors(s, sector.data(), 1)) return false;
    for (const EntryFix* f : list) {
      uint8_t* e = sector.data() + size_t(f->index) * 32;
      if (dirent::FirstCluster(e, g.fat32) != (g.fat32 ? f->expected : (f->expected & 0xFFFF))) {
        Err().RecordRuntimeError("FMF", "Invalid fixup");
        return false;
      }
      dirent::SetFirstCluster(e, f->first, g.fat32);
    }
    if (!disk.WriteSectors(s, sector.data(), 1, WriteKind::kDirectoryData)) return false;
  }
  return true;
}

// Undoes queued moves in memory (records, claims, old chains), the last first, and, with
// `give_back_on_disk`, writes the claims back as free.
void Optimizer::DropBatch(std::vector<QueuedMove>& moves, bool give_back_on_disk) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (auto q = moves.rbegin(); q != moves.rend(); ++q) {
    analysis_.files[q->file].first_cluster = q->old_first;
    // The table of moved files finds it at its old place again.
    auto it = std::lower_bound(moved_.begin(), moved_.end(), Pair{q->dest, 0});
    if (it != moved_.end() && it->first == q->dest && it->second == q->file) {
      moved_.erase(it);
      auto old = std::lower_bound(moved_.begin(), moved_.end(), Pair{q->old_first, 0});
      if (old == moved_.end() || old->first != q->old_first)
        moved_.insert(old, Pair{q->old_first, q->file});
    }
    for (uint32_t c = q->dest; c < q->dest + q->n; ++c) volume_.fat.Set(c, 0);
    SetSourceLinks(*q, true);
    ranges.emplace_back(q->dest, q->n);
  }
  if (give_back_on_disk && !ranges.empty() && (HeldExclusively() || Disk().WriteLockHeld())) {
    ErrorState saved = Err();
    if (WriteFatRuns(ranges)) Disk().WriteBarrier();
    Err() = saved;
  }
  volume_.BuildFreeRunList();
}

}  // namespace sorbek::engine
