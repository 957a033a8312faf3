// Moves in batches. The mover does a move in memory at once (the new chain claimed, the old
// one freed, the record, the free-run list and the map updated) and queues its writes; the
// batch then goes out one step at a time for all its moves, with one barrier per step:
//   1. the new chains in both FATs;
//   2. the data at every destination (a folder's own "." and ".." already right);
//   3. the directory entries, the entries of one sector written together;
//   4. the ".." entries of the moved folders' subfolders;
//   5. the old chains freed in both FATs.
// The planner admits only moves whose writes cannot meet (see MoveBatchPlanner), so a cut in
// any step leaves each file whole at its old or its new place, as for one move: before 3
// the new chains are unreferenced, after 3 the old ones are. A move the planner refuses
// waits until the batch is written, and so does every write that does not go through the
// mover. The old chains stay linked in the FAT sectors written in step 1 and free in memory.
#include <algorithm>
#include <map>

#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

PlannedMove Optimizer::PlanOf(uint32_t file, const RunList& source, uint32_t d, uint32_t n) const {
  PlannedMove m;
  const FileRecord& rec = analysis_.files[file];
  m.file = file;
  m.folder = rec.Has(FileFlags::Folder);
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

void Optimizer::HandleWriteByOther() {
  DiskAccess& disk = Disk();
  VolumeState& st = disk.State();
  if (disk.options.block_writes || program_.Unattended) {
    st.written_by_other = false;
    if (volume_.LoadFat()) {
      if (!HeldExclusively()) {
        disk.ReleaseWriteLock();
        batch_lock_ = false;
      }
      volume_.BuildFreeRunList();
    }
  } else {
    Err().abort = true;
  }
}

bool Optimizer::FlushBatch() {
  DiskAccess& disk = Disk();
  VolumeState& st = disk.State();
  const bool held = HeldExclusively();
  std::vector<QueuedMove> moves;
  moves.swap(batch_);
  planner_.Clear();
  bool ok = true;
  bool reloaded = false;
  if (!moves.empty()) {
    if (Err().failed) {
      // The run has failed: nothing more is written, the moves are undone in memory.
      DropBatch(moves, false);
      ok = false;
    } else {
      // A Stop finishes the batch: its moves are half done only in memory.
      const bool stopped = Err().abort;
      Err().abort = false;
      st.fat_reloaded = false;
      // Nothing of the batch is written when another program wrote since it was planned.
      if (!disk.AcquireWriteLock(false) || st.written_by_other) {
        DropBatch(moves, false);
        if (st.written_by_other) HandleWriteByOther();
        ok = false;
      } else {
        ok = GuardRoutine(Err(), "FMF", false, [&] { return WriteBatch(moves); });
        reloaded = st.fat_reloaded;
      }
      if (stopped) Err().abort = true;
    }
    for (QueuedMove& q : moves)
      if (q.held_file > 0) host_.CloseHeldFile(q.held_file);
  }
  if (!held && batch_lock_ && disk.WriteLockHeld()) disk.ReleaseWriteLock();
  batch_lock_ = false;
  if (reloaded) {
    // Another program wrote while the data went out; the moves are whole on the medium.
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

bool Optimizer::WriteBatch(std::vector<QueuedMove>& moves) {
  DiskAccess& disk = Disk();
  const VolumeGeometry& g = Geo();
  // 1. New chains.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const QueuedMove& q : moves) {
    SetSourceLinks(q, true);
    ranges.emplace_back(q.dest, q.n);
  }
  if (!WriteFatRuns(ranges) || !disk.WriteBarrier()) {
    DropBatch(moves, true);
    return false;
  }
  // 2. Data.
  for (const QueuedMove& q : moves) {
    const bool ok = q.packed.empty()
                        ? CopyFileData(q.file, q.dest, q.source, q.sectors)
                        : disk.WriteSectors(volume_.ClusterToSector(q.dest), q.packed.data(),
                                            q.sectors, WriteKind::kDirectoryData);
    if (!ok || (q.folder && !FixOwnDotEntries(q.dest, ParentFirstCluster(q.file)))) {
      DropBatch(moves, true);
      return false;
    }
  }
  if (!disk.WriteBarrier()) {
    DropBatch(moves, true);
    return false;
  }
  // 3. Entries, one write per sector.
  if (disk.State().fat_reloaded) {
    for (QueuedMove& q : moves) {
      EntryLocation loc;
      if (!LocateDirectoryEntry(q.file, loc)) return false;
      q.entry_sector = loc.sector;
      q.entry_index = loc.index;
    }
  }
  std::map<uint32_t, std::vector<const QueuedMove*>> by_sector;
  for (const QueuedMove& q : moves) by_sector[q.entry_sector].push_back(&q);
  std::vector<uint8_t> sector(g.bytes_per_sector);
  for (const auto& [s, list] : by_sector) {
    if (!disk.ReadSectors(s, sector.data(), 1)) return false;
    for (const QueuedMove* q : list) {
      uint8_t* e = sector.data() + size_t(q->entry_index) * 32;
      if (dirent::FirstCluster(e, g.fat32) != (g.fat32 ? q->old_first : (q->old_first & 0xFFFF))) {
        Err().RecordRuntimeError("FMF", "Invalid fixup");
        return false;
      }
      dirent::SetFirstCluster(e, q->dest, g.fat32);
    }
    if (!disk.WriteSectors(s, sector.data(), 1, WriteKind::kDirectoryData)) return false;
  }
  if (!disk.WriteBarrier()) return false;
  // 4. Folder links.
  bool folders = false;
  for (const QueuedMove& q : moves) {
    if (!q.folder) continue;
    folders = true;
    if (!FixFolderLinks(q.file, q.dest)) return false;
  }
  if (folders && !disk.WriteBarrier()) return false;
  // 5. Old chains freed.
  ranges.clear();
  for (const QueuedMove& q : moves) {
    SetSourceLinks(q, false);
    for (uint32_t r = 1; r <= q.source.count; ++r)
      if (q.source.length[r]) ranges.emplace_back(q.source.start[r], q.source.length[r]);
  }
  return WriteFatRuns(ranges) && disk.WriteBarrier();
}

// Undoes queued moves in memory (records, claims, old chains) and, with
// `give_back_on_disk`, writes the claims of step 1 back as free.
void Optimizer::DropBatch(std::vector<QueuedMove>& moves, bool give_back_on_disk) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const QueuedMove& q : moves) {
    analysis_.files[q.file].first_cluster = q.old_first;
    for (uint32_t c = q.dest; c < q.dest + q.n; ++c) volume_.fat.Set(c, 0);
    SetSourceLinks(q, true);
    ranges.emplace_back(q.dest, q.n);
  }
  if (give_back_on_disk && (HeldExclusively() || Disk().WriteLockHeld())) {
    ErrorState saved = Err();
    if (WriteFatRuns(ranges)) Disk().WriteBarrier();
    Err() = saved;
  }
  volume_.BuildFreeRunList();
}

}  // namespace sorbek::engine
