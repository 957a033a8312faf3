// Folder packing: the deleted entries of a folder are squeezed out by sliding the live
// entries (long-name parts with their short entry, in order) toward the front.
//
// No moment of the rewrite may leave an entry nowhere. A folder with a chain of its own is
// written packed into a new chain and switched over as a folder move is (new chain, the
// packed copy, the parent's entry, the subfolders' "..", the old chain freed), so a cut
// leaves it whole at its old or its new place. A root folder cannot move: it is rewritten
// in place, one sector at a time from the first, under the rule of CompactFolder that moves
// an entry only within its sector, so that a cut leaves every entry at its old or its new
// place, once.
#include <algorithm>

#include "engine/optimizer/folder_compaction.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

int32_t Optimizer::PackFolders() {
  if (!HeldExclusively() && !program_.Unattended) return 0;
  host_.ShowStatusPanel("Packing folders", "Folders:", "", "", "", "");
  const std::vector<int32_t>& list = analysis_.totals.deleted_folders;
  int32_t relocated = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % 10 == 0) {
      host_.SetStatusValue(1, StatusNumber(static_cast<int64_t>(i)));
      host_.TickProgress();
    }
    relocated += PackFolder(static_cast<uint32_t>(list[i])) ? 1 : 0;
    if (Err().abort || Disk().State().written_by_other) break;
  }
  return relocated;
}

bool Optimizer::PackFolder(uint32_t file_index) {
  return GuardRoutine(Err(), "FPS", false, [&] {
    const VolumeGeometry& g = Geo();
    if (file_index >= analysis_.files.size()) return false;
    const FileRecord& rec = analysis_.files[file_index];
    const bool root = file_index == 0;
    if (rec.Has(FileFlags::Unmovable | FileFlags::Excluded)) return false;
    const uint32_t first = root ? g.root_first_cluster : rec.first_cluster;
    uint32_t count = 0;
    if (first == 0) {
      if (!root) return false;
      PackRootInPlace(g.root_first_sector, g.root_sectors);
      return false;
    }
    uint32_t last = 0;
    if (ChainWalker(volume_).GetChainInfo(first, count, last) || Err().abort || count == 0)
      return false;
    if (root) {
      PackRootInPlace(volume_.ClusterToSector(first), count * g.sectors_per_cluster);
      return false;
    }

    // The packed copy goes to the best-fitting free run; without one the folder stays.
    uint32_t run = BestFitRun(Runs().cursor, count);
    if (run == 0) return false;
    FolderCompaction packed;
    packed_image_ = [&](const RunList& source, std::vector<uint8_t>& image) {
      image.assign(size_t(count) * g.sectors_per_cluster * g.bytes_per_sector, 0);
      if (source.count != 1 || !Disk().ReadSectors(volume_.ClusterToSector(source.start[1]),
                                                   image.data(), count * g.sectors_per_cluster))
        return false;
      if (image[0] != '.') {
        Err().RecordRuntimeError("FPS", "Invalid Dot entry");
        return false;
      }
      packed = CompactFolder(image, 0);
      if (!packed.changed) return false;
      image = std::move(packed.image);
      return true;
    };
    const bool moved = MoveFileToRun(file_index, run);
    packed_image_ = nullptr;
    if (moved) RenumberEntries(file_index, packed.new_slot);
    return moved;
  });
}

void Optimizer::PackRootInPlace(uint32_t first_sector, uint32_t sectors) {
  const VolumeGeometry& g = Geo();
  DiskAccess& disk = Disk();
  // The root is rewritten in an order of its own, after every queued move.
  if (sectors == 0 || !FlushBatch()) return;
  const bool held = HeldExclusively();
  if (!held) {
    if (!disk.AcquireWriteLock(false)) return;
    if (disk.State().written_by_other) {
      disk.ReleaseWriteLock();
      return;
    }
  }
  const uint32_t bps = g.bytes_per_sector;
  std::vector<uint8_t> folder(size_t(sectors) * bps);
  bool ok = disk.ReadSectors(first_sector, folder.data(), sectors);
  FolderCompaction packed;
  if (ok) {
    // The fixed root ends at its last slot, which may lie inside a sector: what follows it
    // there is nobody's and stays as it is.
    const size_t own = g.root_first_cluster == 0
                           ? std::min(folder.size(), size_t(g.root_entries) * dirent::kSize)
                           : folder.size();
    packed = CompactFolder(std::vector<uint8_t>(folder.begin(), folder.begin() + own),
                           g.dir_entries_per_sector);
    packed.image.insert(packed.image.end(), folder.begin() + own, folder.end());
  }
  // First sector first, each on the medium before the next (see CompactFolder).
  for (uint32_t s = 0; ok && packed.changed && s < sectors; ++s) {
    const size_t at = size_t(s) * bps;
    if (std::equal(packed.image.begin() + at, packed.image.begin() + at + bps, folder.begin() + at))
      continue;
    ok = disk.WriteSectors(first_sector + s, packed.image.data() + at, 1,
                           WriteKind::kDirectoryData) &&
         disk.WriteBarrier();
  }
  if (ok && packed.changed) RenumberEntries(0, packed.new_slot);
  if (!held) disk.ReleaseWriteLock();
}

// The records of the folder's entries follow their entries to their new slots.
void Optimizer::RenumberEntries(uint32_t folder_record, const std::vector<uint32_t>& new_slot) {
  FileTable& files = analysis_.files;
  uint32_t k = 0;
  if (folder_record != 0) {
    const FolderTable& ft = analysis_.folders;
    int32_t found = -1;
    for (int32_t i = 1; i < ft.Count() && found < 0; ++i)
      if (ft.entries[i].record == static_cast<int32_t>(folder_record)) found = i;
    if (found < 0) return;
    k = static_cast<uint32_t>(found);
  }
  auto renumber = [&](FileRecord& r) {
    if (r.entry_ordinal < new_slot.size() && new_slot[r.entry_ordinal] != FolderCompaction::kGone)
      r.entry_ordinal = new_slot[r.entry_ordinal];
  };
  if (k == 0) {
    for (size_t j = 1; j < files.size(); ++j)
      if (files[j].FolderIndex() == 0) renumber(files[j]);
    return;
  }
  // The scan records a folder's entries together, after the folder's own record.
  size_t j = folder_record + 1;
  while (j < files.size() && files[j].FolderIndex() != k) ++j;
  for (; j < files.size() && files[j].FolderIndex() == k; ++j) renumber(files[j]);
}

}  // namespace sorbek::engine
