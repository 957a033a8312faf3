/*
 * Turns the volume's free-run list into work on the medium: free runs are either linked into one
 * cluster chain or overwritten with a fixed byte pattern. Both jobs start at the list's cursor and
 * trust the list only as far as the in-memory FAT bears it out, the linking by checking each
 * cluster, the erase by reloading the FAT and rebuilding the list. The erase runs in passes under
 * the write lock, and a pass that finds a foreign write hands back to its caller, which refreshes
 * the list and starts again.
 */
#include "engine/optimizer/free_space.h"

#include <algorithm>
#include <cstring>

#include "engine/analysis/erase_check.h"

namespace sorbek::engine {

// Rounds down: with 512-byte sectors and 8 sectors per cluster, 300 clusters are 2400 sectors, and
// 2400 / 2048 gives 1.
uint32_t ClustersToMB(const VolumeGeometry& g, uint32_t n) {
  const uint32_t sectors_per_mb = 1048576 / g.bytes_per_sector;
  return n * g.sectors_per_cluster / sectors_per_mb;
}

// Returns the first cluster of the new chain, or 0 when the index range is invalid, holds only
// empty runs, or a check or write fails.
uint32_t LinkFreeRuns(Volume& v, uint32_t from_index, uint32_t to_index) {
  ErrorState& err = v.Errors();
  FreeRunList& fr = v.free_runs;
  if (from_index < 1 || to_index > fr.count || from_index > to_index) return 0;
  // Every cluster is checked before the first link is made, so a refusal changes nothing.
  uint32_t first = 0;
  for (uint32_t i = from_index; i <= to_index; ++i) {
    if (fr.length[i] == 0) continue;
    if (fr.start[i] + fr.length[i] - 1 >= v.fat.entry.size()) {
      err.RecordSystemError("FillFree");
      return 0;
    }
    for (uint32_t c = fr.start[i]; c < fr.start[i] + fr.length[i]; ++c) {
      if (v.fat.Get(c) != 0) {
        err.RecordSystemError("FillFree");
        return 0;
      }
    }
    if (first == 0) first = fr.start[i];
  }
  if (first == 0) return 0;
  uint32_t next = kFatEnd;
  // Linked from the back, so each cluster's successor is already known. Runs (10, length 2) and
  // (20, length 1) give 20 -> end, 11 -> 20, 10 -> 11, and 10 is returned.
  for (uint32_t i = to_index; i >= from_index; --i) {
    const uint32_t start = fr.start[i], len = fr.length[i];
    if (len != 0) {
      for (uint32_t c = start + len - 1;; --c) {
        v.fat.Set(c, next);
        next = c;
        if (c == start) break;
      }
      if (!v.WriteFatRange(start, len)) {
        err.RecordSystemError("FillFree");
        return 0;
      }
    }
    if (i == from_index) break;
  }
  return first;
}

// Takes runs from the cursor on, up to `max_clusters` in total and below cluster `limit`. With
// runs of 5 and 8 and a maximum of 10, `split_last` cuts the second to 5; without it only the
// first is taken.
uint32_t AllocateFreeRuns(Volume& v, uint32_t limit, uint32_t max_clusters, bool split_last) {
  FreeRunList& fr = v.free_runs;
  uint64_t total = 0;
  uint32_t last = 0;
  for (uint32_t i = fr.cursor; i <= fr.count; ++i) {
    if (fr.length[i] == 0) continue;
    if (fr.start[i] >= limit) break;
    if (total + fr.length[i] > max_clusters) {
      if (split_last && total < max_clusters) {
        fr.length[i] = static_cast<uint32_t>(max_clusters - total);
        last = i;
      }
      break;
    }
    total += fr.length[i];
    last = i;
    if (total == max_clusters) break;
  }
  if (last == 0) return 0;
  // `limit` is exclusive: a run of 20 starting at 90 is cut to 10 for a limit of 100.
  if (fr.start[last] + fr.length[last] > limit) fr.length[last] = limit - fr.start[last];
  return LinkFreeRuns(v, fr.cursor, last);
}

namespace {

// One pass over the free runs; false when it must start over (another program wrote).
enum class ErasePass { Done, Again, Stopped };

// Needs the write lock held and the sector buffer filled with the pattern. The counters belong to
// the caller, so progress carries on over a restarted pass.
ErasePass EraseRuns(Volume& v, OptimizerHost& host, uint32_t& written, uint32_t& erased_mb) {
  DiskAccess& disk = v.Disk();
  ErrorState& err = v.Errors();
  const VolumeGeometry& g = v.geometry;
  const uint32_t chunk = static_cast<uint32_t>(disk.SectorBufferBytes() / g.bytes_per_sector);
  FreeRunList& fr = v.free_runs;
  for (uint32_t i = fr.cursor; i <= fr.count; ++i) {
    uint32_t sector = v.ClusterToSector(fr.start[i]);
    uint32_t left = fr.length[i] * g.sectors_per_cluster;
    while (left > 0) {
      const uint32_t n = std::min(left, chunk);
      if (!disk.WriteSectorsDirect(sector, disk.SectorBuffer(), n, WriteKind::kFileData)) {
        disk.ReleaseWriteLock();
        return ErasePass::Stopped;
      }
      sector += n;
      left -= n;
      written += n;
      // The lock is given up only after 10240 sectors, 5 MB at 512 bytes each, so that other
      // programs get a turn.
      if (written < 10240) continue;
      erased_mb += ClustersToMB(g, written / g.sectors_per_cluster);
      written -= 10240;
      disk.ReleaseWriteLock();
      host.SetStatusValue(1, std::to_string(erased_mb) + " MB");
      host.TickProgress();
      host.PumpMessages();
      if (err.abort) return ErasePass::Stopped;
      if (!disk.AcquireWriteLock(false)) return ErasePass::Stopped;
      // Clusters free before the pause may now hold another program's data, so the old list must
      // not be written through any further. The lock stays held for the caller's reload.
      if (disk.State().written_by_other) return ErasePass::Again;
      // Nothing else may have used the sector buffer while the lock was away.
      std::memset(disk.SectorBuffer(), 0x55, disk.SectorBufferBytes());
    }
  }
  return ErasePass::Done;
}

}  // namespace

void EraseFreeSpace(Volume& v, OptimizerHost& host) {
  DiskAccess& disk = v.Disk();
  ErrorState& err = v.Errors();
  host.ShowStatusPanel("Erasing free space", "Erased:", "", "", "", "");
  host.PumpMessages();
  if (!AcceptForErase(v)) return;
  // The erase works from the FAT as it is when its lock is taken.
  disk.State().written_by_other = true;
  std::memset(disk.SectorBuffer(), 0x55, disk.SectorBufferBytes());
  if (!disk.AcquireWriteLock(false)) {
    disk.ReleaseWriteLock();
    return;
  }
  uint32_t written = 0, erased_mb = 0;
  for (;;) {
    VolumeState& st = disk.State();
    if (st.written_by_other) {
      st.written_by_other = false;
      if (!v.LoadFat()) {
        disk.ReleaseWriteLock();
        return;
      }
      v.BuildFreeRunList();
      // The FAT is read through the sector buffer: the pattern goes back in afterwards.
      std::memset(disk.SectorBuffer(), 0x55, disk.SectorBufferBytes());
    }
    if (err.abort) {
      disk.ReleaseWriteLock();
      return;
    }
    ErasePass pass = EraseRuns(v, host, written, erased_mb);
    if (pass == ErasePass::Again) continue;
    if (pass == ErasePass::Stopped) {
      // Some stops come after the pass has already released the lock, hence the check.
      if (disk.WriteLockHeld()) disk.ReleaseWriteLock();
      return;
    }
    break;
  }
  // The pattern is on the medium before the erase reports success.
  disk.WriteBarrier();
  disk.ReleaseWriteLock();
}

}  // namespace sorbek::engine
