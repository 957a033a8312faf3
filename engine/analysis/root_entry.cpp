/*
 * Looks up, tests and changes root-folder entries directly on disk, and frees a swap-file copy
 * that the scan meets. The root readers share one path: the root's chain becomes a list of runs,
 * RunToSectors turns each run into sectors, and the sectors are read one at a time and stepped
 * through in 32-byte slots. A false result may mean "not found" as well as a failure, so a caller
 * has to look at the error state to tell them apart. DropRestoreCopy works instead on the folder
 * run that the scan holds in its buffer.
 */
#include <algorithm>
#include <cctype>

#include "engine/analysis/volume_analysis.h"

namespace sorbek::engine {

bool VolumeAnalysis::RootEntry(const std::string& name, uint32_t& cluster, uint32_t new_first,
                               bool update) {
  std::string wanted = name;
  for (char& ch : wanted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const VolumeGeometry& g = Geo();
  ChainWalker walker = Walker();
  // Stays 0 when new_first is 0, so an update can also turn the entry into an empty file.
  uint32_t new_size = 0;
  if (new_first != 0) {
    RunList chain;
    const uint32_t n = walker.GetChainRuns(new_first, chain);
    if (Err().abort) return false;
    // The size becomes whole clusters: a chain of 3 clusters of 4096 bytes gives 12288.
    new_size = n * g.bytes_per_cluster;
  }
  RunList runs;
  walker.GetChainRuns(g.root_first_cluster, runs);
  if (Err().abort) return false;
  DiskAccess& disk = volume_.Disk();
  std::vector<uint8_t> sector(g.bytes_per_sector);
  // The fixed root ends after its last slot, which may lie inside a sector.
  size_t slots_left = g.root_first_cluster == 0 ? g.root_entries : SIZE_MAX;
  for (uint32_t r = 1; r <= runs.count; ++r) {
    uint32_t first_sector = 0, sectors = 0;
    if (!RunToSectors(runs.start[r], runs.length[r], &first_sector, &sectors)) return false;
    for (uint32_t s = 0; s < sectors; ++s) {
      if (!disk.ReadSectors(first_sector + s, sector.data(), 1)) return false;
      for (size_t at = 0; at + dirent::kSize <= sector.size(); at += dirent::kSize) {
        // The test comes before the decrement, so exactly root_entries slots are examined; on
        // FAT32 the SIZE_MAX start is no practical limit.
        if (slots_left-- == 0) return false;
        uint8_t* e = sector.data() + at;
        if (e[0] == dirent::kEnd) return false;
        // Long-name pieces carry the label bit too, so this one test skips them along with volume
        // labels.
        if (e[0] == dirent::kDeleted || e[0] == '.' || (dirent::Attributes(e) & dirent::kAttrLabel))
          continue;
        if (EntryName(e) != wanted) continue;
        if (!update) {
          cluster = dirent::FirstCluster(e, g.fat32);
          return true;
        }
        // Never repoint an entry that no longer holds what the caller saw.
        if (dirent::FirstCluster(e, g.fat32) != cluster) return false;
        dirent::SetSize(e, new_size);
        dirent::SetFirstCluster(e, new_first, g.fat32);
        // Only the sector holding the entry is rewritten; the barrier's result counts as part of
        // success.
        return disk.WriteSectors(first_sector + s, sector.data(), 1, WriteKind::kDirectoryData) &&
               disk.WriteBarrier();
      }
    }
  }
  return false;
}

bool VolumeAnalysis::RootHasFreeSlot() {
  const VolumeGeometry& g = Geo();
  RunList runs;
  Walker().GetChainRuns(g.root_first_cluster, runs);
  if (Err().abort) return false;
  std::vector<uint8_t> sector(g.bytes_per_sector);
  for (uint32_t r = 1; r <= runs.count; ++r) {
    uint32_t first_sector = 0, sectors = 0;
    if (!RunToSectors(runs.start[r], runs.length[r], &first_sector, &sectors)) return false;
    for (uint32_t s = 0; s < sectors; ++s) {
      if (!volume_.Disk().ReadSectors(first_sector + s, sector.data(), 1)) return false;
      for (size_t at = 0; at + dirent::kSize <= sector.size(); at += dirent::kSize)
        if (sector[at] == dirent::kEnd || sector[at] == dirent::kDeleted) return true;
    }
  }
  return false;
}

// Gives the lowest cluster at which a run of the chain begins, which need not be the first run:
// runs at 900, 120 and 400 give 120. After a walk error it gives 0.
uint32_t VolumeAnalysis::LowestRunStart(uint32_t first_cluster) {
  RunList runs;
  Walker().GetChainRuns(first_cluster, runs);
  if (Err().abort) return 0;
  uint32_t lowest = 0x7FFFFFFF;
  for (uint32_t i = 1; i <= runs.count; ++i) lowest = std::min(lowest, runs.start[i]);
  return lowest;
}

// Takes the write lock and tells whether the in-memory FAT is still the one the scan
// read; when another program wrote meanwhile the lock is given back.
bool VolumeAnalysis::ReacquireUnchanged() {
  DiskAccess& disk = volume_.Disk();
  // Cleared first, so that a reload noted earlier is not mistaken for one caused by this lock.
  disk.State().fat_reloaded = false;
  if (!disk.ReacquireWriteLock()) return false;
  if (disk.State().fat_reloaded) {
    disk.ReleaseWriteLock();
    return false;
  }
  return true;
}

// A system-restore copy of the swap file is dropped: its entry is marked deleted first and
// its clusters freed afterwards, so that an interruption leaves at most a lost chain.
bool VolumeAnalysis::DropRestoreCopy(FolderContext& ctx, uint8_t* entry, uint32_t first) {
  RunList runs;
  const uint32_t total = Walker().GetChainRuns(first, runs);
  if (Err().abort) return false;
  if (total == 0) return true;
  DiskAccess& disk = volume_.Disk();
  if (!ReacquireUnchanged()) {
    // Without an error the cause is a change by another program; the flag makes ProbeVolume report
    // it.
    if (!Err().abort) disk.State().written_by_other = true;
    return false;
  }
  const uint32_t bps = Geo().bytes_per_sector;
  // The entry must point into run_buffer_, as its sector is derived from that offset: with
  // 512-byte sectors, offset 1600 lies in the run's sector 3, whose data starts at 1536.
  const size_t offset = static_cast<size_t>(entry - run_buffer_.data());
  const uint32_t sector = ctx.run_first_sector + static_cast<uint32_t>(offset / bps);
  entry[0] = dirent::kDeleted;
  bool ok = disk.WriteSectors(sector, run_buffer_.data() + (offset / bps) * bps, 1,
                              WriteKind::kFileData) &&
            disk.WriteBarrier();
  for (uint32_t r = 1; ok && r <= runs.count; ++r) {
    for (uint32_t c = runs.start[r]; c < runs.start[r] + runs.length[r]; ++c) volume_.fat.Set(c, 0);
    ok = volume_.WriteFatRange(runs.start[r], runs.length[r]);
  }
  ok = ok && disk.WriteBarrier();
  disk.ReleaseWriteLock();
  if (!ok) {
    Err().structural_error = true;
    Err().abort = true;
    Err().failed = 1;
    return false;
  }
  // The clusters just freed must appear in the free-run list, which was built before the scan.
  volume_.BuildFreeRunList();
  return !Err().abort;
}

}  // namespace sorbek::engine
