// Folder packing: the deleted entries of a folder are squeezed out by sliding the live
// entries (long-name parts with their short entry, in order) toward the front.
#include <algorithm>

#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

void Optimizer::PackFolders() {
  if (!HeldExclusively() && !program_.Unattended) return;
  host_.ShowStatusPanel("Packing folders", "Folders:", "", "", "", "");
  const std::vector<int32_t>& list = analysis_.totals.deleted_folders;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % 10 == 0) {
      host_.SetStatusValue(1, StatusNumber(static_cast<int64_t>(i)));
      host_.TickProgress();
    }
    PackFolder(static_cast<uint32_t>(list[i]));
    if (Err().abort || Disk().State().written_by_other) break;
  }
}

void Optimizer::PackFolder(uint32_t file_index) {
  GuardRoutine(Err(), "FPS", 0, [&] {
    const VolumeGeometry& g = Geo();
    DiskAccess& disk = Disk();
    if (file_index >= analysis_.files.size()) return 0;
    const FileRecord& rec = analysis_.files[file_index];
    const bool root = file_index == 0;
    if (rec.Has(FileFlags::Unmovable | FileFlags::Excluded)) return 0;
    const uint32_t first = root ? g.root_first_cluster : rec.first_cluster;
    uint32_t first_sector = 0, sectors = 0;
    if (first == 0) {
      if (!root) return 0;
      first_sector = g.root_first_sector;
      sectors = g.root_entries / g.dir_entries_per_sector;
    } else {
      uint32_t count = 0, last = 0;
      if (ChainWalker(volume_).GetChainInfo(first, count, last) || Err().abort) return 0;
      first_sector = volume_.ClusterToSector(first);
      sectors = count * g.sectors_per_cluster;
    }
    if (sectors == 0) return 0;
    const bool held = HeldExclusively();
    if (!held) {
      if (!disk.AcquireWriteLock(false)) return 0;
      if (disk.State().written_by_other) {
        disk.ReleaseWriteLock();
        return 0;
      }
    }
    auto release = [&] {
      if (!held) disk.ReleaseWriteLock();
    };
    const uint32_t bps = g.bytes_per_sector;
    std::vector<uint8_t> folder(size_t(sectors) * bps);
    if (!disk.ReadSectors(first_sector, folder.data(), sectors)) {
      release();
      return 0;
    }
    if (!root && folder[0] != '.') {
      release();
      Err().RecordRuntimeError("FPS", "Invalid Dot entry");
      return 0;
    }
    const std::vector<uint8_t> before = folder;
    const size_t entries = folder.size() / 32;
    size_t hole = entries;
    for (size_t at = 0; at < entries; ++at) {
      uint8_t* e = folder.data() + at * 32;
      if (e[0] == dirent::kEnd) break;
      if (e[0] == dirent::kDeleted) {
        if (hole == entries) hole = at;
        continue;
      }
      if (hole != entries) {
        std::copy(e, e + 32, folder.data() + hole * 32);
        ++hole;
      }
    }
    if (hole != entries) {
      for (size_t at = hole; at < entries; ++at) folder[at * 32] = 0;
    }
    // Sectors go out from the last changed one to the first, each on the medium before the
    // next: entries only move toward the front, so a crash can leave an entry missing for
    // a moment (its chain then lost) but never listed twice.
    bool ok = true;
    for (uint32_t s = sectors; s-- > 0 && ok;) {
      const size_t at = size_t(s) * bps;
      if (std::equal(folder.begin() + at, folder.begin() + at + bps, before.begin() + at)) continue;
      ok = disk.WriteSectors(first_sector + s, folder.data() + at, 1, WriteKind::kDirectoryData) &&
           disk.WriteBarrier();
    }
    release();
    return 0;
  });
}

}  // namespace sorbek::engine
