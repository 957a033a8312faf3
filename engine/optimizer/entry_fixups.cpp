// The directory side of a move: finding a record's entry, checking it before the move,
// pointing it at the new chain, and the "." and ".." links of a moved folder.
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

namespace {
bool IsDotEntry(const uint8_t* e) { return e[0] == '.' && e[1] == ' '; }
bool IsDotDotEntry(const uint8_t* e) { return e[0] == '.' && e[1] == '.' && e[2] == ' '; }
}  // namespace

// The sector `index` of a folder whose chain has these runs; 0 beyond its end.
uint32_t Optimizer::SectorInRuns(const RunList& runs, uint32_t index) const {
  const uint32_t spc = Geo().sectors_per_cluster;
  for (uint32_t r = 1; r <= runs.count; ++r) {
    const uint32_t sectors = runs.length[r] * spc;
    if (index < sectors) return volume_.ClusterToSector(runs.start[r]) + index;
    index -= sectors;
  }
  return 0;
}

bool Optimizer::LocateDirectoryEntry(uint32_t file, EntryLocation& loc) {
  const VolumeGeometry& g = Geo();
  const FileRecord& rec = analysis_.files[file];
  const uint32_t k = rec.FolderIndex();
  if (k >= static_cast<uint32_t>(analysis_.folders.Count())) {
    Err().RecordRuntimeError("FMF", "Invalid folder index");
    return false;
  }
  const uint32_t eps = g.dir_entries_per_sector;
  const uint32_t parent_record = k == 0 ? 0 : analysis_.folders.entries[k].record;
  const uint32_t parent_first =
      k == 0 ? g.root_first_cluster : analysis_.files[parent_record].first_cluster;
  // A parent moved by a queued move is on the medium at its old place until the move is
  // written: the entry is read there, and written at its new place (a plain copy).
  const QueuedMove* parent_move = k == 0 ? nullptr : FirstQueued(parent_record);
  uint32_t read_sector = 0;
  const uint32_t sector_in_folder = rec.entry_ordinal / eps;
  uint32_t sector = 0;
  if (parent_first == 0) {
    if (rec.entry_ordinal >= g.root_entries) {
      Err().RecordRuntimeError("FMF", "Invalid entry index");
      return false;
    }
    sector = g.root_first_sector + sector_in_folder;
  } else {
    RunList runs;
    ChainWalker(volume_).GetChainRuns(parent_first, runs);
    if (Err().abort) return false;
    sector = SectorInRuns(runs, sector_in_folder);
    if (sector == 0) {
      Err().RecordRuntimeError("FMF", "Invalid entry index");
      return false;
    }
    if (parent_move) {
      read_sector = SectorInRuns(parent_move->source, sector_in_folder);
      if (read_sector == 0) {
        Err().RecordRuntimeError("FMF", "Invalid entry index");
        return false;
      }
      ++batch_stats.entries_at_old_parent;
    }
  }
  loc.sector = sector;
  loc.index = rec.entry_ordinal % eps;
  loc.data.assign(g.bytes_per_sector, 0);
  if (!Disk().ReadSectors(read_sector ? read_sector : sector, loc.data.data(), 1)) return false;
  loc.name = EntryName(loc.Entry());
  return true;
}

bool Optimizer::VerifyBeforeMove(uint32_t file, EntryLocation& loc) {
  FileRecord& rec = analysis_.files[file];
  const uint8_t* e = loc.Entry();
  auto no = [&]() {
    MarkLocked(file, loc.name);
    return false;
  };
  if (Length(file) == 0 || loc.name.empty()) return no();
  if (e[0] == dirent::kDeleted || e[0] == dirent::kEnd) {
    Disk().State().open_files_changed = true;
    return no();
  }
  const std::string path = FullPath(file, loc.name);
  if (static_cast<int32_t>(file) == analysis_.totals.system_dat_record ||
      static_cast<int32_t>(file) == analysis_.totals.user_dat_record) {
    if (!host_.FileOpensForReading(path)) return no();
  }
  if (Disk().State().open_files_changed) {
    const int kind = analysis_.FindOpenFile(path, loc.name);
    if (kind == 1 || kind == 3) return no();
    if (kind == 2) {
      rec.flags |= FileFlags::MappedOpen;
    } else {
      rec.flags &= ~FileFlags::MappedOpen;
    }
  }
  const uint32_t on_disk = dirent::FirstCluster(e, Geo().fat32);
  // A file moved by a queued move still has its entry as it was before that move.
  const QueuedMove* queued = FirstQueued(file);
  if (on_disk != (queued ? queued->old_first : rec.first_cluster)) {
    if (!queued) rec.first_cluster = on_disk;  // rewritten since the scan
    return no();
  }
  return true;
}

bool Optimizer::UpdateEntryFirstCluster(EntryLocation& loc, uint32_t old_first,
                                        uint32_t new_first) {
  uint8_t* e = loc.Entry();
  const bool fat32 = Geo().fat32;
  if (dirent::FirstCluster(e, fat32) != (fat32 ? old_first : (old_first & 0xFFFF))) {
    Err().RecordRuntimeError("FMF", "Invalid fixup");
    return false;
  }
  dirent::SetFirstCluster(e, new_first, fat32);
  return Disk().WriteSectors(loc.sector, loc.data.data(), 1, WriteKind::kDirectoryData);
}

// Rewrites the "." and ".." entries in the first sector of the folder at `folder_first`;
// "." only when `set_dot`. Entries that are not dot entries are never touched. A read
// failure skips the sector; a write failure is the caller's failure.
bool Optimizer::SetDotEntry(uint32_t folder_first, bool set_dot, uint32_t dot, uint32_t dotdot) {
  const VolumeGeometry& g = Geo();
  if (folder_first < 2) return true;
  std::vector<uint8_t> sector(g.bytes_per_sector);
  const uint32_t s = volume_.ClusterToSector(folder_first);
  {
    ErrorState saved = Err();
    if (!Disk().ReadSectors(s, sector.data(), 1)) {
      Err() = saved;
      return true;
    }
  }
  bool changed = false;
  if (set_dot && IsDotEntry(sector.data())) {
    dirent::SetFirstCluster(sector.data(), dot, g.fat32);
    changed = true;
  }
  if (IsDotDotEntry(sector.data() + 32)) {
    dirent::SetFirstCluster(sector.data() + 32, dotdot, g.fat32);
    changed = true;
  }
  if (!changed) return true;
  return Disk().WriteSectors(s, sector.data(), 1, WriteKind::kDirectoryData);
}

bool Optimizer::FixOwnDotEntries(uint32_t d, uint32_t parent_first) {
  return SetDotEntry(d, true, d, parent_first);
}

// The ".." of every subfolder now names the folder's new first cluster. The folder's own
// "." and ".." went out with its data, before its entry pointed at the new copy.
bool Optimizer::FixFolderLinks(uint32_t folder, uint32_t new_first) {
  for (uint32_t sub : SubfolderFirsts(folder))
    if (!SetDotEntry(sub, false, 0, new_first)) return false;
  return true;
}

std::vector<uint32_t> Optimizer::SubfolderFirsts(uint32_t folder) const {
  std::vector<uint32_t> out;
  for (uint32_t sub : SubfolderRecords(folder)) out.push_back(analysis_.files[sub].first_cluster);
  return out;
}

std::vector<uint32_t> Optimizer::SubfolderRecords(uint32_t folder) const {
  std::vector<uint32_t> out;
  const FolderTable& ft = analysis_.folders;
  int32_t k = -1;
  for (int32_t i = 1; i < ft.Count(); ++i) {
    if (ft.entries[i].record == static_cast<int32_t>(folder)) {
      k = i;
      break;
    }
  }
  if (k < 0) return out;
  const FileTable& files = analysis_.files;
  // The scan records a folder's entries together, after the folder's own record.
  size_t j = folder + 1;
  while (j < files.size() && files[j].FolderIndex() != static_cast<uint32_t>(k)) ++j;
  for (; j < files.size() && files[j].FolderIndex() == static_cast<uint32_t>(k); ++j)
    if (files[j].Has(FileFlags::Folder)) out.push_back(static_cast<uint32_t>(j));
  return out;
}

}  // namespace sorbek::engine
