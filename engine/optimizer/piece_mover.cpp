#include "engine/optimizer/piece_mover.h"

#include <algorithm>

#include "engine/optimizer/copy_runs.h"

namespace sorbek::engine {

namespace {

// The runs of chain[from..from+count-1], in chain order.
RunList RunsOf(const std::vector<uint32_t>& chain, uint32_t from, uint32_t count) {
  RunList runs;
  for (uint32_t i = from; i < from + count; ++i) {
    if (runs.count > 0 && runs.start[runs.count] + runs.length[runs.count] == chain[i]) {
      ++runs.length[runs.count];
    } else {
      runs.start.push_back(chain[i]);
      runs.length.push_back(1);
      ++runs.count;
    }
  }
  return runs;
}

}  // namespace

bool PieceMover::ChainMatches(uint32_t file, const std::vector<uint32_t>& chain, uint32_t from,
                              uint32_t count) const {
  const FatTable& fat = volume_.fat;
  const size_t n = chain.size();
  if (n == 0 || count == 0 || uint64_t(from) + count > n) return false;
  if (analysis_.files[file].first_cluster != chain[0]) return false;
  // The link into the piece, the piece's own links and the one out of it.
  for (size_t i = from == 0 ? 0 : from - 1; i < size_t(from) + count; ++i) {
    const uint32_t next = fat.Get(chain[i]);
    if (i + 1 < n ? next != chain[i + 1] : next < kFatEndMin) return false;
  }
  return true;
}

bool PieceMover::CopyPiece(uint32_t file, const RunList& source, uint32_t d, uint32_t sectors) {
  const uint64_t bytes_per_sector = volume_.geometry.bytes_per_sector;
  return CopyRunsThroughBuffer(volume_, source, d, sectors,
                               analysis_.files[file].Has(FileFlags::MappedOpen), [&](uint32_t n) {
                                 copied_bytes += n * bytes_per_sector;
                                 host_.CopyProgress(std::min(copied_bytes, total_bytes),
                                                    total_bytes);
                               });
}

bool PieceMover::MovePiece(uint32_t file, const std::vector<uint32_t>& chain, uint32_t from,
                           uint32_t count, uint32_t d) {
  stale_ = false;
  if (Err().abort || file == 0 || file >= analysis_.files.size()) return false;
  DiskAccess& disk = volume_.Disk();
  VolumeState& st = disk.State();
  FatTable& fat = volume_.fat;
  FileRecord& rec = analysis_.files[file];
  const VolumeGeometry& g = volume_.geometry;
  const bool held = mover_.HeldExclusively();
  if (!ChainMatches(file, chain, from, count)) {
    stale_ = true;
    return false;
  }
  const RunList source = RunsOf(chain, from, count);
  RunList dest;
  dest.start.push_back(d);
  dest.length.push_back(count);
  dest.count = 1;

  intptr_t held_file = 0;
  bool claimed = false;
  auto fail = [&]() {
    if (claimed && disk.WriteLockHeld()) {
      // The new clusters are given back; the file never pointed at them.
      ErrorState saved = Err();
      for (uint32_t c = d; c < d + count; ++c) fat.Set(c, 0);
      if (volume_.WriteFatRange(d, count)) disk.WriteBarrier();
      Err() = saved;
    }
    if (!held && disk.WriteLockHeld()) disk.ReleaseWriteLock();
    if (held_file > 0) host_.CloseHeldFile(held_file);
    if (map_) {
      map_->RestoreRuns(dest);
      map_->RestoreRuns(source);
    }
    host_.PumpMessages();
    return false;
  };

  if (map_) {
    map_->HighlightRuns(source, CellState::Moving);
    map_->HighlightRuns(dest, CellState::To);
  }
  host_.ShowMapNow();

  if (!disk.AcquireWriteLock(true)) return fail();
  if (st.written_by_other) {
    if (disk.options.block_writes) {
      // Start again from what is on the disk now.
      st.written_by_other = false;
      if (volume_.LoadFat()) volume_.BuildFreeRunList();
      stale_ = true;
    } else {
      Err().abort = true;
    }
    return fail();
  }
  st.fat_reloaded = false;
  Optimizer::EntryLocation loc;
  if (!mover_.LocateDirectoryEntry(file, loc) || !mover_.VerifyBeforeMove(file, loc)) return fail();
  const uint64_t threshold = uint64_t(disk.SectorBufferBytes()) * 5;
  if (rec.size > threshold && !disk.options.block_writes && !held) {
    held_file = host_.HoldFileOpen(analysis_.FolderPathOf(file) + "\\" + loc.name);
    if (held_file < 0) {
      held_file = 0;
      analysis_.MarkLocked(file, loc.name);
      return fail();
    }
  }

  // 1. The new clusters, leading on to the rest of the file.
  if (!mover_.ClaimInMemory(d, count)) {
    stale_ = !Err().failed;
    return fail();
  }
  claimed = true;
  fat.Set(d + count - 1, uint64_t(from) + count < chain.size() ? chain[from + count] : kFatEnd);
  if (!volume_.WriteFatRange(d, count) || !disk.WriteBarrier()) return fail();

  // 2. The data; the slack after the file's end is not copied.
  const uint32_t file_sectors = rec.size == 0 ? 0 : (rec.size - 1) / g.bytes_per_sector + 1;
  const uint64_t before = uint64_t(from) * g.sectors_per_cluster;
  const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t(count) * g.sectors_per_cluster, file_sectors > before ? file_sectors - before : 0));
  if (!CopyPiece(file, source, d, sectors) || !disk.WriteBarrier()) return fail();
  if (st.fat_reloaded) {
    // Another program wrote while the copy let it reach the disk: the file is left as it
    // was rather than relinked over a FAT that may have changed.
    st.fat_reloaded = false;
    if (disk.options.block_writes) {
      stale_ = true;
    } else {
      st.written_by_other = true;
      Err().abort = true;
    }
    return fail();
  }

  // 3. The one link into the piece. From here on the new clusters are never given back on
  // a failure: a write that failed may still have reached the disk.
  claimed = false;
  if (from == 0) {
    if (!mover_.UpdateEntryFirstCluster(loc, chain[0], d)) return fail();
    rec.first_cluster = d;
  } else {
    fat.Set(chain[from - 1], d);
    if (!volume_.WriteFatRange(chain[from - 1], 1)) return fail();
  }
  if (!disk.WriteBarrier()) return fail();

  // 4. The old clusters freed.
  if (!mover_.FreeRuns(source) || !disk.WriteBarrier()) return fail();
  if (!held) disk.ReleaseWriteLock();
  if (held_file > 0) host_.CloseHeldFile(held_file);

  volume_.BuildFreeRunList();
  if (map_) {
    map_->VacateRuns(source);
    map_->FillRuns(dest);
  }
  mover_.moved_clusters += count;
  host_.MovedProgress(mover_.moved_files, mover_.moved_clusters);
  host_.TickProgress();
  host_.ShowMapNow();
  return !Err().failed;
}

}  // namespace sorbek::engine
