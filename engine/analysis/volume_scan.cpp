/*
 * Walks the folder tree once and builds the file and folder tables, the totals and the cluster
 * marks on which the lost-chain check rests. AnalyzeVolume resets the results and runs ScanVolume;
 * ScanFolder then keeps a stack of folders, ReadFolder loads each one run by run, ScanEntry sorts
 * out its slots, and RecordEntry files what is left and queues subfolders. The chain counts must
 * already be charted, since they size the file table and decide whether lost chains are looked
 * for. The folders share run_buffer_, so a slot pointer holds only until the next run is read. A
 * false result without abort asks for another pass.
 */
#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/analysis/volume_analysis.h"

namespace sorbek::engine {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The comparison is exact, against the dotted form that EntryName builds; RecordEntry asks only
// for files in the root folder.
bool IsBootFileName(const std::string& name) {
  static const char* const kNames[] = {"AUTOEXEC.BAT", "BOOTSEC.DOS", "COMMAND.COM",
                                       "CONFIG.SYS",   "IO.SYS",      "MSDOS.SYS",
                                       "NTDETECT.COM", "NTLDR",       "AUTOEXEC.___"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// Two digits, high half first: 0x18 gives "18".
std::string HexByte(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

}  // namespace

// host_ starts at the object's own quiet host and SetHost puts it back there for null, so calls
// through host_ need no null test.
VolumeAnalysis::VolumeAnalysis(Volume& volume, ProgramState& program)
    : volume_(volume), program_(program), host_(&quiet_host_) {}

void VolumeAnalysis::SetHost(AnalysisHost* host) { host_ = host ? host : &quiet_host_; }

void VolumeAnalysis::ResetScanTotals() { totals = ScanTotals(); }

bool VolumeAnalysis::AnalyzeVolume() {
  host_->BringToForeground();
  ResetScanTotals();
  lost = LostChains();
  lost_chains_repaired = false;
  repair_saw_change_ = false;
  repaired_chains_ = 0;
  // Folder 0 and file record 0 both stand for the root and must exist before the scan, which
  // numbers its finds from 1.
  folders.entries.assign(1, FolderEntry{0, -1, volume_.current_letter});
  files.clear();
  files.reserve(size_t(std::max(chains.chain_count, 0)) + 2);
  files.push_back(FileRecord{});
  // A negative day means that the caller set none; 86400 seconds make one day, matching the day
  // count of DaysFromCivil.
  if (pass.today < 0) pass.today = static_cast<int32_t>(std::time(nullptr) / 86400);

  volume_.BuildFreeRunList();
  if (Err().abort) return false;
  if (!ScanVolume()) return false;
  // The scan counts a folder when it meets its entry, and the root has none, so a FAT32 root is
  // added here.
  if (Geo().fat32) ++totals.folders;
  if (lost.count != 0 && !HandleLostChains()) return false;
  // A last probe catches a change made after the scan's own checks; the tables would then describe
  // an outdated volume.
  return !ProbeVolume(true);
}

bool VolumeAnalysis::ScanVolume() {
  // This probe passes false so that the open-file list may be rebuilt before the entries are
  // matched against it.
  if (ProbeVolume(false)) return false;
  volume_.Disk().State().open_files_changed = false;
  restore_folder_ = volume_.current_letter + "\\_RESTORE\\TEMP";
  // Only grown, never cleared here: marks for clusters that other FAT entries link to must survive
  // for the crosslink tests. named_by_slot, by contrast, starts from zero at each scan.
  if (pointed_to.size() < size_t(Geo().highest_cluster) + 1)
    pointed_to.resize(size_t(Geo().highest_cluster) + 1, 0);
  named_by_slot.assign(size_t(Geo().highest_cluster) + 1, 0);
  if (!ScanFolder(Geo().root_first_cluster, 0, 0)) return false;
  totals.items_processed += totals.empty_files;
  // Files that account for fewer clusters than the charted chains hold leave some chain without an
  // owner; with equal counts the search is skipped.
  if (chains.clusters_in_files < chains.clusters_in_chains && !FindLostChains()) return false;
  // Both cluster maps are needed up to the lost-chain search, and their memory is given back only
  // after it.
  pointed_to.clear();
  pointed_to.shrink_to_fit();
  named_by_slot.clear();
  named_by_slot.shrink_to_fit();
  folders.entries.shrink_to_fit();
  files.shrink_to_fit();
  totals.deleted_folders.shrink_to_fit();
  return true;
}

// Depth-first without recursion, so that a folder tree of any depth cannot exhaust the
// stack: a folder's own entries are all recorded before its first subfolder is entered.
bool VolumeAnalysis::ScanFolder(uint32_t first_cluster, uint32_t record_index,
                                uint32_t folder_index) {
  return GuardRoutine(Err(), "FDS", false, [&] {
    // One folder whose entries have been read: next is the subfolder to enter, and path_length
    // tells where its own path ends in the shared path string.
    struct Frame {
      std::vector<PendingFolder> pending;
      size_t next = 0;
      uint32_t folder_index = 0;
      size_t path_length = 0;
    };
    std::vector<Frame> stack;
    std::string path = folders.FolderPath(static_cast<int>(folder_index));

    FolderContext ctx;
    ctx.first_cluster = first_cluster;
    ctx.record = record_index;
    ctx.folder_index = folder_index;
    ctx.name = folders.entries.at(folder_index).name;
    ctx.path = std::move(path);
    if (!ReadFolder(ctx)) return false;
    path = std::move(ctx.path);
    stack.push_back(Frame{std::move(ctx.pending), 0, folder_index, path.size()});

    while (!stack.empty()) {
      if (Err().abort) return false;
      // This reference dies when a frame is pushed below, so everything needed from it is taken
      // before that.
      Frame& top = stack.back();
      if (top.next >= top.pending.size()) {
        stack.pop_back();
        continue;
      }
      PendingFolder sub = std::move(top.pending[top.next++]);
      // The folder gets its index on being entered, before its own entries are read, because their
      // records store that index.
      folders.entries.push_back(FolderEntry{static_cast<int32_t>(sub.record),
                                            static_cast<int32_t>(top.folder_index), sub.name});
      const uint32_t index = static_cast<uint32_t>(folders.entries.size() - 1);
      // Cluster 0 would make ReadFolder read the fixed root area again; such a folder is listed
      // but not entered.
      if (sub.first_cluster == 0) continue;
      // Cuts off what an earlier subfolder appended: after "C:\A\B", returning to a frame of
      // length 2 leaves "C:", and the next sibling makes "C:\D".
      path.resize(top.path_length);
      path += '\\';
      path += sub.name;
      FolderContext child;
      child.first_cluster = sub.first_cluster;
      child.record = sub.record;
      child.folder_index = index;
      child.name = std::move(sub.name);
      child.path = std::move(path);
      if (!ReadFolder(child)) return false;
      path = std::move(child.path);
      stack.push_back(Frame{std::move(child.pending), 0, index, path.size()});
    }
    return true;
  });
}

// Reads a folder's whole chain and passes each slot to ScanEntry, also collecting the reason why
// the folder may be unreadable. That verdict comes only after the last slot, since a slot in use
// may turn up anywhere behind the end mark.
bool VolumeAnalysis::ReadFolder(FolderContext& ctx) {
  const VolumeGeometry& g = Geo();
  RunList runs;
  const uint32_t total = Walker().GetChainRuns(ctx.first_cluster, runs);
  if (Err().abort) {
    Err().code = "Root";
    return false;
  }
  // A FAT32 root has a chain but no entry naming it, so the marking, counting and flagging that
  // other folders get from their entries happens here. A fixed root has cluster 0 and skips this.
  if (ctx.first_cluster != 0 && ctx.record == 0) {
    if (pointed_to[ctx.first_cluster]) {
      Err().RecordFatalError("Crosslinked files", "FDS1");
      return false;
    }
    pointed_to[ctx.first_cluster] = 1;
    files[0].first_cluster = ctx.first_cluster;
    if (runs.count > 1) files[0].flags |= FileFlags::Fragmented;
    chains.clusters_in_files += static_cast<int32_t>(total);
    MarkChain(ctx.first_cluster, CellState::Locked);
    if (Err().abort) return false;
  }

  const uint32_t bps = g.bytes_per_sector;
  uint32_t ordinal = 0;
  bool ended = false;
  for (uint32_t r = 1; r <= runs.count; ++r) {
    uint32_t first_sector = 0, sectors = 0;
    if (!RunToSectors(runs.start[r], runs.length[r], &first_sector, &sectors)) return false;
    run_buffer_.resize(size_t(sectors) * bps);
    if (!volume_.Disk().ReadSectors(first_sector, run_buffer_.data(), sectors)) return false;
    ctx.run_first_sector = first_sector;
    if (!Tick(ctx.name)) return false;
    size_t entries = run_buffer_.size() / dirent::kSize;
    // The fixed root's last sector may hold slots past the root's end: they are nobody's.
    if (ctx.first_cluster == 0) entries = std::min<size_t>(entries, g.root_entries);
    // The ordinal runs on across runs while i restarts: if the first run holds 256 slots, the
    // second begins at ordinal 256.
    for (size_t i = 0; i < entries; ++i, ++ordinal) {
      uint8_t* slot = run_buffer_.data() + i * dirent::kSize;
      // A slot still in use past the end mark is an entry that other systems (fsck.fat
      // among them) read and we do not: its folder's content is unknown, and a new entry
      // written at the end mark would overwrite it.
      if (ended) {
        if (slot[0] != dirent::kEnd && slot[0] != dirent::kDeleted && ctx.unreadable.empty())
          ctx.unreadable = "an entry in use lies past its end mark";
        continue;
      }
      EntryResult res = ScanEntry(ctx, slot, ordinal);
      if (res == EntryResult::Failed) return false;
      if (res == EntryResult::EndOfFolder) ended = true;
    }
  }
  // Nothing found lost, moved or written may be trusted while a folder's content is
  // unknown: the files we did not see would lose their data.
  if (!ctx.unreadable.empty()) {
    // The root's path is only the letter and colon, so it gets a backslash to read as a folder.
    const std::string path = ctx.record == 0 ? ctx.path + "\\" : ctx.path;
    Err().RecordFatalError("The folder " + path + " cannot be read: " + ctx.unreadable, "FDS3");
    return false;
  }
  // The root is left out because deleted_folders starts with entry 0 for it.
  if ((volume_.Disk().State().held_without_level_locks || program_.Unattended) &&
      ctx.deleted_here > 0 && ctx.record != 0) {
    totals.deleted_folders.push_back(static_cast<int32_t>(ctx.record));
  }
  return !Err().abort;
}

// Decides what one slot is: end mark, deleted, dot entry, label or name piece, empty file, or
// something to record. Branches that finish with a slot clear the collected long-name pieces, so
// that they cannot attach to a later, unrelated entry.
VolumeAnalysis::EntryResult VolumeAnalysis::ScanEntry(FolderContext& ctx, uint8_t* e,
                                                      uint32_t ordinal) {
  const uint8_t first_byte = e[0];
  if (first_byte == dirent::kEnd) return EntryResult::EndOfFolder;
  if (first_byte == dirent::kDeleted) {
    ++totals.deleted_entries;
    ++ctx.deleted_here;
    ctx.long_name.clear();
    return EntryResult::Next;
  }
  if (first_byte == '.') {
    ctx.long_name.clear();
    return EntryResult::Next;
  }
  const uint8_t attr = dirent::Attributes(e);
  // The long-name attribute 0Fh includes the label bit, so name pieces arrive here too and are
  // picked out by an exact match.
  if (attr & dirent::kAttrLabel) {
    if (attr == dirent::kAttrLongName) {
      std::array<uint8_t, 32> copy;
      std::memcpy(copy.data(), e, 32);
      ctx.long_name.push_back(copy);
    } else if ((attr & dirent::kAttrFolder) && dirent::FirstCluster(e, Geo().fat32) != 0) {
      // Label and folder at once: other systems may enter it as a folder, we cannot.
      if (ctx.unreadable.empty())
        ctx.unreadable = "an entry with attributes " + HexByte(attr) + "h names a folder";
      ctx.long_name.clear();
    } else {
      NoteNamingSlot(e);  // a label names no cluster; an odd byte here may hide a file
      ctx.long_name.clear();
    }
    return EntryResult::Next;
  }

  const VolumeGeometry& g = Geo();
  const uint32_t first = dirent::FirstCluster(e, g.fat32);
  const std::string name = EntryName(e);
  const std::string full_path = ctx.path + "\\" + name;
  // Adds the entry's name to an error already recorded, or records a general one if the failing
  // step left no message.
  auto entry_failed = [&] {
    if (Err().message.empty()) {
      Err().RecordRuntimeError("FDS", "Folder entry not readable");
      Err().internal_error = true;
    } else {
      Err().message += " " + name;
    }
    return EntryResult::Failed;
  };

  // Must come before pointed_to is indexed, as that table ends at the highest cluster.
  if (first > g.highest_cluster) {
    Err().RecordFatalError("Bad cluster #", "FDS");
    return entry_failed();
  }
  const bool special = program_.SwapStage == 1 && !pass.stage_work_folder.empty() &&
                       ctx.path == pass.stage_work_folder;
  // An entry without clusters is counted but gets no record, except in the stage's work folder,
  // whose entries are recorded even when empty.
  if (first == 0 && !special) {
    ++totals.empty_files;
    ctx.long_name.clear();
    return EntryResult::Next;
  }
  // A mark already set means that another entry, or a link inside a chain, leads to this cluster;
  // moving or freeing either owner's data would then damage the other.
  if (first != 0) {
    if (pointed_to[first]) {
      Err().RecordFatalError("Crosslinked files", "FDS2");
      return entry_failed();
    }
    pointed_to[first] = 1;
  }
  uint32_t clusters = 0, last = 0;
  const bool fragmented = Walker().GetChainInfo(first, clusters, last);
  if (Err().abort) return entry_failed();
  chains.clusters_in_files += static_cast<int32_t>(clusters);

  const platform::VersionInfo& version = volume_.GetMachine().Version();
  // True from version 4.90 upwards: 4.10 fails, while 4.90 and 5.0 pass.
  const bool windows_me = version.major > 4 || (version.major == 4 && version.minor >= 90);
  if (windows_me && program_.InteractiveRun && ctx.path == restore_folder_) {
    if (program_.RunKind > 0 && StartsWith(name, "WIN386.")) {
      // The map is updated first, because DropRestoreCopy clears the FAT entries by which the
      // chain is followed.
      MarkChain(first, CellState::Empty);
      if (Err().abort) return entry_failed();
      ctx.long_name.clear();
      return DropRestoreCopy(ctx, e, first) ? EntryResult::Next : EntryResult::Failed;
    }
    totals.restore_clusters += static_cast<int32_t>(clusters);
  }
  bool counts_as_item = false;
  const bool ok =
      RecordEntry(ctx, e, ordinal, name, full_path, first, clusters, fragmented, &counts_as_item);
  ctx.long_name.clear();
  if (!ok) return entry_failed();
  // Files alone count as items; folders, and the special cluster's entry, go without a tick here.
  if (counts_as_item) {
    ++totals.items_processed;
    if (!Tick(ctx.name)) return EntryResult::Failed;
  }
  return EntryResult::Next;
}

// Appends the record, then settles its flags from the stage, size, open files, exclusions and file
// size in turn. Later steps read flags set by earlier ones, so their order matters. Setting
// finished for the special cluster skips the remaining classification.
bool VolumeAnalysis::RecordEntry(FolderContext& ctx, uint8_t* e, uint32_t ordinal,
                                 const std::string& name, const std::string& full_path,
                                 uint32_t first, uint32_t clusters, bool fragmented,
                                 bool* counts_as_item) {
  const VolumeGeometry& g = Geo();
  const uint8_t attr = dirent::Attributes(e);
  const bool is_folder = attr & dirent::kAttrFolder;
  const uint32_t size = dirent::Size(e);
  // The record's number is the table size before the push, so the first entry found becomes record
  // 1.
  const uint32_t rec = static_cast<uint32_t>(files.size());
  if (files.size() == files.capacity()) files.reserve(files.size() + 500);
  files.push_back(FileRecord{first, size, ordinal, ctx.folder_index & FileFlags::FolderIndexMask});
  ++totals.files;
  // Taken after the push, which may move the records; nothing may be appended to files while r is
  // in use.
  FileRecord& r = files[rec];
  if (is_folder) r.flags |= FileFlags::Folder;
  if (fragmented) r.flags |= FileFlags::Fragmented;

  bool finished = false;
  if (program_.SwapStage != 0) {
    if (!pass.stage_file.empty() && full_path == pass.stage_file) {
      totals.stage_file_first_cluster = first;
      MarkChain(first, CellState::Locked);
      MarkExcluded(rec, name);
    }
    if (pass.special_cluster != 0 && first == pass.special_cluster) {
      r.flags |= FileFlags::Unmovable | FileFlags::Excluded;
      finished = true;
    }
  }
  const bool special = program_.SwapStage == 1 && !pass.stage_work_folder.empty() &&
                       ctx.path == pass.stage_work_folder;

  if (!finished && !is_folder) {
    // Rounds up without overflowing near the 32-bit limit: with 4096-byte clusters, size 4096
    // gives 1 and size 4097 gives 2. Size 0 is handled apart because size - 1 would wrap around.
    const uint32_t expected = size == 0 ? 0 : (size - 1) / g.bytes_per_cluster + 1;
    if (clusters != expected) {
      // Only a chain too short for its size is reported by name, and only the first one; a chain
      // that is too long still gets its file locked.
      if (!settings.Ignore && clusters < expected && totals.wrong_size_name.empty())
        totals.wrong_size_name = LongNameOf(ctx, e);
      MarkLocked(rec, name);
    }
    if (program_.RunKind > 0) {
      if (ctx.folder_index == 0) {
        if (IsBootFileName(name)) r.flags |= FileFlags::BootFile;
      } else if (special) {
        SetFileFlags(rec, FileFlags::Unmovable | FileFlags::Excluded);
        totals.special_files.push_back(static_cast<int32_t>(rec));
      }
    }
  }
  if (!finished && pass.open_file_checks) {
    if (is_folder && !categories.temp.empty() && full_path == categories.temp)
      MarkLocked(rec, name);
    if (!is_folder && ctx.path == program_.WindowsDir) {
      if (name == "SYSTEM.DAT") totals.system_dat_record = static_cast<int32_t>(rec);
      if (name == "USER.DAT") totals.user_dat_record = static_cast<int32_t>(rec);
    }
    // Kind 2 only flags the file as mapped, while kinds 1 and 3 lock it; the swap file is also
    // excluded, and made unmovable if its chain counts as contiguous.
    const int kind = FindOpenFile(full_path, name);
    if (kind == 2) {
      r.flags |= FileFlags::MappedOpen;
    } else if (kind == 1 || kind == 3) {
      if (!g.swap_path.empty() && full_path == g.swap_path) {
        if (chains.swap_contiguous) r.flags |= FileFlags::Unmovable;
        MarkLocked(rec, name);
        r.flags |= FileFlags::Excluded;
      } else {
        MarkLocked(rec, name);
      }
    }
  }
  if (!finished) {
    const auto& list = settings.ExcludedList;
    if (std::find(list.begin(), list.end(), full_path) != list.end()) {
      MarkExcluded(rec, name);
      MarkChain(first, CellState::Excluded);
    }
    if (size > g.largest_file_to_move) {
      if (program_.SwapStage == 0) {
        // Outside the swap stages an oversized file is excluded at once. During them this happens
        // only if every run starts at or above the stage boundary and the file is not already
        // unmovable or excluded.
        MarkExcluded(rec, name);
      } else if (LowestRunStart(first) >= pass.stage_boundary &&
                 !r.Has(FileFlags::Unmovable | FileFlags::Excluded)) {
        MarkExcluded(rec, name);
      }
    }
    if (program_.RunKind < 0 && first != pass.vmfile_first_cluster) {
      if (!(attr & (dirent::kAttrHidden | dirent::kAttrSystem | dirent::kAttrFolder)))
        AddCategoryTotals(e, full_path, name);
      // The mask joins Unmovable, Fragmented and Excluded, so equality means fragmented with
      // neither of the other two set.
      if ((r.flags & 0x54000000u) == FileFlags::Fragmented) ListFragmentedFile(full_path, rec, "");
    }
    if (is_folder) {
      // A FAT folder entry stores no usable size, so the record gets the chain's: 2 clusters of
      // 4096 bytes make 8192. The queued folder is read only after the present one is done.
      r.size = clusters * g.bytes_per_cluster;
      ctx.pending.push_back(PendingFolder{first, rec, name});
      ++totals.folders;
    }
  }
  // Several helpers above return nothing, so their errors are picked up here.
  if (Err().abort) return false;
  // Waits until the flags are settled, because several of the steps above can make a file
  // unmovable.
  if (!finished && r.Has(FileFlags::Unmovable)) {
    MarkChain(first, CellState::Locked);
    if (Err().abort) return false;
    const std::string& windows = program_.WindowsDir;
    if (r.Has(FileFlags::Fragmented) && !(!windows.empty() && StartsWith(ctx.path, windows)))
      SetCellFrag(first);
  }
  *counts_as_item = !finished && !is_folder;
  return true;
}

void VolumeAnalysis::NoteNamingSlot(const uint8_t* e) {
  if (e[0] == dirent::kEnd || e[0] == dirent::kDeleted) return;
  if (dirent::Attributes(e) == dirent::kAttrLongName) return;  // its cluster field holds name
  const uint32_t first = dirent::FirstCluster(e, Geo().fat32);
  // Clusters 0 and 1 hold no data, and a number past the table is ignored here instead of being
  // reported.
  if (first >= 2 && first < named_by_slot.size()) named_by_slot[first] = 1;
}

// Tests the whole chain, not just its head, since a slot may name a cluster in the middle. Runs
// count from 1, and a run starting at 10 with length 3 covers 10 to 12.
bool VolumeAnalysis::NamedBySlot(const RunList& runs) const {
  for (uint32_t r = 1; r <= runs.count; ++r)
    for (uint32_t c = runs.start[r]; c < runs.start[r] + runs.length[r]; ++c)
      if (c < named_by_slot.size() && named_by_slot[c]) return true;
  return false;
}

// Called for each folder run and each counted item, so large folders and long series of small ones
// both keep the display alive. False stops the scan, because of an error or because the report
// found the volume changed.
bool VolumeAnalysis::Tick(const std::string& folder_name) {
  ++totals.ticker;
  if (totals.ticker % 256 == 0)
    return ReportScanProgress(folder_name, totals.folders, totals.items_processed);
  return !Err().abort;
}

}  // namespace sorbek::engine
