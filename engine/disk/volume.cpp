/*
 * Keeps one FAT drive ready for work: its geometry from the boot sector, its FAT as 32-bit entries
 * and its free space as runs. Control goes from choosing a drive to reading the geometry, sizing
 * the table, loading the FAT under the write lock and building the runs; each step uses what the
 * one before left in the shared members. The narrower FATs are widened on loading and packed again
 * on writing, so callers see a single entry format. FAT writes go to both copies, after the FAT32
 * summary has been marked unknown; the right summary is written at release. The disk layer calls
 * back through the FatKeeper methods.
 */
#include "engine/disk/volume.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/le.h"

namespace sorbek::engine {

// The FAT16 image depends on this too: it is read into and written from 16-bit words with no byte
// swapping.
static_assert(std::endian::native == std::endian::little,
              "the FAT32 table is read straight from disk");

char DriveLetterOf(int drive_index) {
  // B: has no entry, so the letters close up after A: index 1 is C and index 24 is 'C' + 23, which
  // is Z.
  return drive_index == 0 ? 'A' : static_cast<char>('C' + drive_index - 1);
}

int DriveIndexOf(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter == 'A') return 0;
  if (letter < 'C' || letter > 'Z') return -1;
  return letter - 'C' + 1;
}

int DriveIndexOfPath(const std::string& path) {
  // An empty path counts as the first drive. "C:\X" gives 'C' - 'B' = 1, the index DriveIndexOf
  // gives for C.
  if (path.empty()) return 0;
  int index = std::toupper(static_cast<unsigned char>(path[0])) - 'B';
  return index < 0 ? 0 : index;
}

Volume::Volume(DiskAccess& disk, platform::Machine& machine) : disk_(disk), machine_(machine) {
  disk_.SetFatKeeper(this);
}

// The device is owned here while the disk layer holds a plain pointer to it. The volume is
// released while device and FAT still exist, then both pointers are withdrawn before the members
// are destroyed.
Volume::~Volume() {
  disk_.ReleaseVolume();
  disk_.SetFatKeeper(nullptr);
  disk_.SetDevice(nullptr, "");
}

// Fills the menu entry of a drive and returns its file system name. The early returns leave the
// entry as it was. A removable drive that is not probed becomes visible with an empty label and
// also returns an empty name, so an empty result does not mean the drive is hidden.
std::string Volume::DescribeDrive(int drive_index, bool probe_removable) {
  if (drive_index < 0 || drive_index >= kDriveEntries) return "";
  const char letter = DriveLetterOf(drive_index);
  const std::string root = std::string(1, letter) + ":\\";
  unsigned type = machine_.GetDriveType(root);
  if (type != platform::kDriveRemovable && type != platform::kDriveFixed) return "";
  std::string label, fs_name;
  if (type == platform::kDriveFixed || probe_removable) {
    uint32_t serial = 0;
    if (!machine_.GetVolumeInformation(root, &label, &serial, &fs_name)) return "";
    if (fs_name.rfind("FAT", 0) != 0) return "";
    drives[drive_index].serial = serial;
  }
  // Cut at the first NUL, if there is one, before trailing spaces are stripped; padding in front
  // of a NUL would otherwise survive.
  label = label.substr(0, label.find('\0'));
  while (!label.empty() && label.back() == ' ') label.pop_back();
  // The first character keeps its case and the rest go to lower case: "BACKUP" is shown as
  // "Backup".
  if (label.size() > 1) {
    for (size_t i = 1; i < label.size(); ++i)
      label[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[i])));
  }
  drives[drive_index].caption = std::string("&") + letter + ":  " + label;
  drives[drive_index].visible = true;
  while (!fs_name.empty() && fs_name.back() == ' ') fs_name.pop_back();
  return fs_name;
}

void Volume::SetCurrentDrive(int drive_index) {
  if (drive_index < 0 || drive_index >= kDriveEntries) return;
  // The old volume is released while its geometry, FAT and device are still current, because the
  // release may still have to write the FAT32 summary there.
  disk_.ReleaseVolume();
  current_drive_index = drive_index;
  const char letter = DriveLetterOf(drive_index);
  std::string caption = drives[drive_index].caption;
  if (!caption.empty() && caption[0] == '&') caption.erase(0, 1);
  current_caption = caption;
  current_letter = std::string(1, letter) + ":";
  current_root = current_letter + "\\";
  // Makes the next geometry read look for the swap file again; otherwise that search is done once
  // per chosen drive.
  geometry.swap_known = false;
  std::string error;
  device_ = machine_.MakeDevice(letter, &error);
  disk_.SetDevice(device_.get(), current_letter);
}

bool Volume::ReadGeometry() {
  ErrorState& err = Errors();
  VolumeGeometry& g = geometry;
  g.file_system_name = DescribeDrive(current_drive_index, true);
  if (g.file_system_name.empty()) return false;
  g.fat32 = g.file_system_name == "FAT32";
  disk_.SetBytesPerSector(0);
  std::vector<uint8_t> boot(512);  // read before the sector size is known: 512 bytes
  if (!disk_.ReadSectors(0, boot.data(), 1)) return false;
  const uint8_t* b = boot.data();
  g.fat_count = b[0x10];
  // Exactly two FATs are required. The layout below and the mirrored write in WriteFatRange build
  // on that.
  if (g.fat_count != 2) return false;

  const std::string root = current_root;
  uint32_t spc = 0, bps = 0, free_c = 0, total_c = 0;
  if (!machine_.GetDiskFreeSpace(root, &spc, &bps, &free_c, &total_c)) {
    // With extended I/O this failure is tolerated: 512-byte sectors are assumed and the cluster
    // counts come from the 64-bit query below.
    if (!disk_.options.extended_io) {
      err.RecordFatalError("Err status= " + std::to_string(machine_.LastError()), "");
      return false;
    }
    bps = 512;
  }
  g.bytes_per_sector = bps;
  g.fat32_entries_per_sector = bps / 4;
  g.fat16_entries_per_sector = bps / 2;
  g.dir_entries_per_sector = bps / 32;
  g.sectors_per_cluster = b[0x0D];
  if (g.sectors_per_cluster == 0 || bps == 0) return false;
  if (disk_.options.extended_io) {
    uint64_t avail = 0, total = 0, free = 0;
    if (!machine_.GetDiskFreeSpaceEx(root, &avail, &total, &free)) {
      err.RecordFatalError("Err status= " + std::to_string(machine_.LastError()), "");
      return false;
    }
    // The two differ when the caller may not use all the free space, as under a quota; such a
    // drive is refused without an error being recorded.
    if (avail != free) return false;
    total_c = static_cast<uint32_t>(total / bps / g.sectors_per_cluster);
    free_c = static_cast<uint32_t>(free / bps / g.sectors_per_cluster);
  }
  g.cluster_count = total_c;
  g.free_clusters = free_c;
  g.reserved_sectors = platform::Le16(b + 0x0E);
  if (g.fat32) {
    g.type = FatType::kFat32;
    g.root_entries = 0;
    g.root_first_cluster = platform::Le32(b + 0x2C);
    g.sectors_per_fat = platform::Le32(b + 0x24);
    g.root_first_sector = 0;
    g.root_sectors = 0;
    // FAT32 has no fixed root area, so data starts right after the FATs: 32 reserved sectors and
    // two FATs of 1000 give sector 2032. The root is an ordinary chain from its first cluster.
    g.first_data_sector = g.fat_count * g.sectors_per_fat + g.reserved_sectors;
    uint16_t fsinfo = platform::Le16(b + 0x30);
    g.fsinfo_sector =
        (fsinfo == 0 || fsinfo == 0xFFFF || fsinfo >= g.reserved_sectors) ? 0 : fsinfo;
  } else {
    // The same cut as the file system layer, mkfs.fat and fsck.fat: 4085 clusters and up
    // are FAT16, so both layers read the same FAT the same way.
    g.type = g.cluster_count < 4085 ? FatType::kFat12 : FatType::kFat16;
    g.root_entries = platform::Le16(b + 0x11);
    g.root_first_cluster = 0;
    g.sectors_per_fat = platform::Le16(b + 0x16);
    g.root_first_sector = g.fat_count * g.sectors_per_fat + g.reserved_sectors;
    // A root folder that ends inside a sector still takes the whole sector, as the file
    // system lays it out; counting it short would put every cluster in the wrong place.
    g.root_sectors = (g.root_entries + g.dir_entries_per_sector - 1) / g.dir_entries_per_sector;
    g.first_data_sector = g.root_first_sector + g.root_sectors;
    g.fsinfo_sector = 0;
  }
  g.bytes_per_cluster = g.sectors_per_cluster * bps;
  g.clusters_per_largest_file = 0x7FFFFFFF / g.bytes_per_cluster;
  g.total_data_sectors = g.cluster_count * g.sectors_per_cluster;
  // Cluster numbers start at 2, so 1000 clusters are numbered 2 to 1001.
  g.highest_cluster = g.cluster_count + 1;
  g.fat_sectors_used =
      platform::FatSectorsUsed(g.type, g.highest_cluster, bps, g.sectors_per_fat);
  // A file's size field holds up to 4 GB - 1; every such file may be moved unless the
  // setting limits it.
  g.largest_file_to_move = 0xFFFFFFFFu;
  if (options.no_huge_defrag) {
    // Shifted in 64 bits and then clamped: a limit of 4096 MB is 2^32 bytes, which would wrap to 0
    // in 32 bits.
    uint64_t lim = uint64_t(options.defrag_lim_mb) << 20;
    g.largest_file_to_move = static_cast<uint32_t>(std::min<uint64_t>(lim, 0xFFFFFFFFu));
  }
  disk_.SetBytesPerSector(bps);
  if (!g.swap_known) {
    std::string path;
    uint32_t pages = 0;
    if (disk_.FindSwapFile(&path, &pages)) {
      g.swap_long_path = path;
      g.swap_path = path;  // the machine names it by its short form
      g.swap_drive_index = DriveIndexOfPath(path);
      // 256 pages make one MB, rounded down: 1000 pages give 3.
      g.swap_size_mb = pages / 256;
      g.no_swap_file = false;
    } else {
      g.no_swap_file = true;
    }
    g.swap_known = true;
  }
  return true;
}

// Runs the read under the guard and clears the failed flag when it does not succeed, so one
// unreadable drive does not leave the whole run marked as failed. The geometry may be partly
// filled after a false result.
bool Volume::ReadVolumeGeometry(bool report_errors) {
  bool ok = GuardRoutine(Errors(), "FID", false, [&] { return ReadGeometry(); });
  if (ok) return true;
  if (report_errors) disk_.Host().LogErrorLine("Error reading drive");
  Errors().failed = 0;
  return false;
}

// Sizes the table in whole FAT sectors, since sectors are read straight into it; it can therefore
// hold entries past the highest cluster. Needs a geometry that has been read. FAT32 and FAT16
// tables of the right size keep their contents.
void Volume::SizeFatTable() {
  const VolumeGeometry& g = geometry;
  if (g.type == FatType::kFat32) {
    size_t n = size_t(g.fat_sectors_used) * g.fat32_entries_per_sector;
    if (fat.entry.size() != n) fat.entry.assign(n, 0);
    fat.image16.clear();
    fat.image12.clear();
  } else if (g.type == FatType::kFat16) {
    size_t n = size_t(g.fat_sectors_used) * g.fat16_entries_per_sector;
    if (fat.entry.size() != n) fat.entry.assign(n, 0);
    if (fat.image16.size() != n) fat.image16.assign(n, 0);
    fat.image12.clear();
  } else {
    size_t bytes = size_t(g.fat_sectors_used) * g.bytes_per_sector;
    fat.image12.assign(bytes, 0);
    // Two entries take three bytes. One 512-byte sector holds 341 whole entries, and the last,
    // number 340, ends in byte 511.
    fat.entry.assign(bytes * 2 / 3, 0);
    fat.image16.clear();
  }
  disk_.Host().PumpMessages();
}

bool Volume::LoadFat() {
  fsinfo_marked_ = false;  // another program may have written the summary since our mark
  const VolumeGeometry& g = geometry;
  const uint32_t spf = g.fat_sectors_used;
  if (g.type == FatType::kFat32) {
    disk_.ReadSectors(g.reserved_sectors, fat.entry.data(), spf);
  } else if (g.type == FatType::kFat16) {
    if (disk_.ReadSectors(g.reserved_sectors, fat.image16.data(), spf)) {
      for (size_t n = 0; n < fat.entry.size(); ++n) {
        uint32_t v = fat.image16[n];
        // Reserved, bad and end marks are widened so that the FAT32 constants fit every FAT type:
        // 0xFFF7 becomes 0x0FFFFFF7, which is kFatBad.
        fat.entry[n] = v >= 0xFFF0 ? (v | 0x0FFF0000u) : v;
      }
    }
  } else {
    if (disk_.ReadSectors(g.reserved_sectors, fat.image12.data(), spf)) {
      const size_t bytes = fat.image12.size();
      for (size_t n = 0; n < fat.entry.size(); ++n) {
        // Entry n starts at byte n * 1.5. Bytes 3 to 5 holding 03 40 00 give entry 2 as 0x4003 &
        // 0xFFF = 3, and entry 3, from byte 4, as 0x0040 >> 4 = 4.
        size_t at = n + n / 2;
        uint32_t w = fat.image12[at] | (at + 1 < bytes ? fat.image12[at + 1] << 8 : 0);
        uint32_t v = (n & 1) ? (w >> 4) : (w & 0xFFF);
        fat.entry[n] = v >= 0xFF0 ? (v | 0x0FFFF000u) : v;
      }
    }
  }
  return !Errors().abort;
}

// Sets both summary fields to unknown before a FAT change. Volumes without an FSInfo sector, or
// whose sector lacks its signatures, have nothing to mark and count as success.
bool Volume::MarkFsInfoUnknown() {
  fsinfo_stale_ = true;
  fsinfo_marked_ = true;
  if (geometry.type != FatType::kFat32 || geometry.fsinfo_sector == 0) return true;
  const uint32_t bps = geometry.bytes_per_sector;
  std::vector<uint8_t> s(bps);
  if (!disk_.ReadSectors(geometry.fsinfo_sector, s.data(), 1)) return false;
  if (platform::Le32(&s[0]) != 0x41615252 || platform::Le32(&s[484]) != 0x61417272) return true;
  if (platform::Le32(&s[488]) == 0xFFFFFFFF && platform::Le32(&s[492]) == 0xFFFFFFFF) return true;
  platform::PutLe32(&s[488], 0xFFFFFFFF);
  platform::PutLe32(&s[492], 0xFFFFFFFF);
  if (!disk_.WriteSectors(geometry.fsinfo_sector, s.data(), 1, WriteKind::kFatData)) return false;
  // The mark must be on the medium before the FAT write that follows, or a cut between them could
  // leave an outdated count that looks valid.
  return disk_.WriteBarrier();
}

// Scans from cluster 2 and stops at the highest cluster, because the spare entries in the last FAT
// sector belong to no cluster. The table must have been sized.
uint32_t Volume::CountFreeClusters() const {
  uint32_t n = 0;
  const uint32_t top =
      std::min<uint32_t>(geometry.highest_cluster, static_cast<uint32_t>(fat.entry.size()) - 1);
  for (uint32_t c = 2; c <= top; ++c)
    if ((fat.entry[c] & kFatMask) == 0) ++n;
  return n;
}

// Does nothing unless a summary is owed. Both flags are cleared first, so the next FAT change has
// to mark the sector as unknown again.
bool Volume::WriteFsInfo() {
  if (!fsinfo_stale_) return true;
  fsinfo_stale_ = false;
  fsinfo_marked_ = false;
  if (geometry.type != FatType::kFat32 || geometry.fsinfo_sector == 0) return true;
  const uint32_t bps = geometry.bytes_per_sector;
  std::vector<uint8_t> s(bps);
  if (!disk_.ReadSectors(geometry.fsinfo_sector, s.data(), 1)) return false;
  if (platform::Le32(&s[0]) != 0x41615252 || platform::Le32(&s[484]) != 0x61417272) return true;
  // Stays at "unknown" when no cluster is free.
  uint32_t next_free = 0xFFFFFFFF;
  const uint32_t top =
      std::min<uint32_t>(geometry.highest_cluster, static_cast<uint32_t>(fat.entry.size()) - 1);
  for (uint32_t c = 2; c <= top; ++c) {
    if ((fat.entry[c] & kFatMask) == 0) {
      next_free = c;
      break;
    }
  }
  platform::PutLe32(&s[488], CountFreeClusters());
  platform::PutLe32(&s[492], next_free);
  // The FAT the count describes is on the medium before the count is.
  if (!disk_.WriteBarrier()) return false;
  if (!disk_.WriteSectors(geometry.fsinfo_sector, s.data(), 1, WriteKind::kFatData)) return false;
  return disk_.WriteBarrier();
}

void Volume::BeforeVolumeRelease() {
  if (!fsinfo_stale_) return;
  // Never without the write lock: a volume opened for reading only is left as it is (its
  // summary stays marked unknown, a correct state, until a run that may write).
  if (!disk_.WriteLockHeld() && !disk_.TryWriteLockOnce()) return;
  // When anybody wrote since our FAT was read (another program, or our own file-system
  // layer creating or deleting the placeholder), the count comes from the FAT as the
  // medium holds it now, under our lock.
  const int flags = disk_.GetLockFlags();
  if (flags < 0 || (flags & 1) || disk_.State().written_by_other || fat.entry.empty()) {
    SizeFatTable();
    // With the abort flag up, no count is written; the summary is still owed.
    if (!LoadFat()) return;
  }
  WriteFsInfo();
}

// Writes the whole sectors that hold the given entries, to both FATs. Neighbours in those sectors
// go out too, as memory holds them, so the in-memory FAT must already show what the medium may
// receive.
bool Volume::WriteFatRange(uint32_t first_cluster, uint32_t count) {
  const VolumeGeometry& g = geometry;
  // Compared by subtraction, since first_cluster + count could overflow. An empty range is treated
  // as an internal error, too.
  if (count == 0 || first_cluster >= fat.entry.size() || count > fat.entry.size() - first_cluster) {
    Errors().FlagInternalError();
    return false;
  }
  if (!fsinfo_marked_ && !MarkFsInfoUnknown()) return false;
  const void* source;
  uint32_t s0, sectors;
  if (g.type == FatType::kFat32) {
    const uint32_t eps = g.fat32_entries_per_sector;
    s0 = first_cluster / eps;
    // With 128 entries per sector, entries 100 to 159 touch sectors 0 and 1, so two sectors are
    // written, starting from entry 0.
    uint32_t s1 = (first_cluster + count - 1) / eps;
    sectors = s1 - s0 + 1;
    source = fat.entry.data() + size_t(s0) * eps;
  } else if (g.type == FatType::kFat16) {
    const uint32_t eps = g.fat16_entries_per_sector;
    // Only the given range is narrowed into the image. A changed entry outside it keeps its old
    // value on disk, even in the same sector, until a range covering it is written.
    for (uint32_t n = first_cluster; n < first_cluster + count; ++n)
      fat.image16[n] = static_cast<uint16_t>(fat.entry[n]);
    s0 = first_cluster / eps;
    uint32_t s1 = (first_cluster + count - 1) / eps;
    sectors = s1 - s0 + 1;
    source = fat.image16.data() + size_t(s0) * eps;
  } else {
    auto& img = fat.image12;
    // FAT12 entries share bytes and can straddle sectors, so the whole table is packed and written
    // whatever the range. Entry 3 = 0xABC puts C in the high half of byte 4 and AB in byte 5; the
    // low half of byte 4 belongs to entry 2.
    for (size_t n = 0; n < fat.entry.size(); ++n) {
      size_t at = n + n / 2;
      uint32_t v = fat.entry[n];
      if (n & 1) {
        img[at] = static_cast<uint8_t>((img[at] & 0x0F) | ((v & 0x0F) << 4));
        if (at + 1 < img.size()) img[at + 1] = static_cast<uint8_t>((v >> 4) & 0xFF);
      } else {
        img[at] = static_cast<uint8_t>(v & 0xFF);
        if (at + 1 < img.size())
          img[at + 1] = static_cast<uint8_t>((img[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
      }
    }
    s0 = 0;
    sectors = g.fat_sectors_used;
    source = img.data();
  }
  bool ok = disk_.WriteSectors(g.reserved_sectors + s0, source, sectors, WriteKind::kFatData);
  if (ok && g.fat_count > 1) {
    // The second copy lies a full FAT length further on, not just the used sectors, and is written
    // only when the first write succeeded.
    ok = disk_.WriteSectors(g.reserved_sectors + g.sectors_per_fat + s0, source, sectors,
                            WriteKind::kFatData);
  }
  return ok;
}

void Volume::WriteFatSignature() {
  if (fat.entry.empty()) return;
  // Assigned directly because Set would keep the old top four bits. FAT16 and FAT12 store the low
  // part, 0xFFF8 and 0xFF8.
  fat.entry[0] = 0xFFFFFFF8u;
  WriteFatRange(0, 1);
}

// Enlarges the run list with the write lock let go. Others may write meanwhile, so once the lock
// is back a foreign write forces a FAT reload and `restart` tells the caller that its scan is out
// of date.
void Volume::GrowFreeRuns(size_t wanted, bool* restart) {
  *restart = false;
  VolumeState& st = disk_.State();
  const bool held = st.level3_held;
  if (held) {
    disk_.ReleaseWriteLock();
    disk_.Host().PumpMessages();
  }
  // One slot more than wanted, because runs are numbered from 1 and slot 0 is unused.
  free_runs.start.resize(wanted + 1);
  free_runs.length.resize(wanted + 1);
  free_runs.capacity = wanted;
  if (held) {
    if (!disk_.AcquireWriteLock(true)) {
      *restart = !Errors().abort;
      return;
    }
    if (st.written_by_other) {
      // Lets callers further up learn that the FAT changed under them; the batch writer checks it
      // after copying data.
      st.fat_reloaded = true;
      st.written_by_other = false;
      LoadFat();
      *restart = true;
    }
  }
}

// Rebuilds the runs in ascending order from the in-memory FAT. With clusters 5 to 7 and 10 free
// and 10 the highest, the result is (5, 3) and (10, 1). On an abort the list holds only the runs
// found so far.
uint32_t Volume::BuildFreeRunList() {
  for (;;) {
    FreeRunList& fr = free_runs;
    fr.count = 0;
    fr.cursor = 1;
    if (fr.start.empty()) {
      fr.start.assign(1, 0);
      fr.length.assign(1, 0);
    }
    fr.capacity = fr.start.size() - 1;
    const uint32_t highest =
        std::min<uint32_t>(geometry.highest_cluster, static_cast<uint32_t>(fat.entry.size()) - 1);
    bool open = false, restart = false;
    uint32_t run_start = 0;
    for (uint32_t c = 2; c <= highest && !restart; ++c) {
      const bool is_free = (fat.entry[c] & kFatMask) == 0;
      if (is_free && !open) {
        open = true;
        run_start = c;
      } else if (!is_free && open) {
        open = false;
        if (fr.count + 1 > fr.capacity) {
          GrowFreeRuns(fr.count + 500, &restart);
          if (Errors().abort) return fr.count;
          if (restart) break;
        }
        ++fr.count;
        fr.start[fr.count] = run_start;
        fr.length[fr.count] = c - run_start;
      }
    }
    // The FAT may have been reloaded, so the runs collected are dropped and the scan begins again
    // with the larger list.
    if (restart) continue;
    // A run reaching the highest cluster has no used cluster after it to close it. Here the end is
    // inclusive, hence the + 1 in its length.
    if (open) {
      if (fr.count + 1 > fr.capacity) {
        GrowFreeRuns(fr.count + 500, &restart);
        if (Errors().abort) return fr.count;
        if (restart) continue;
      }
      ++fr.count;
      fr.start[fr.count] = run_start;
      fr.length[fr.count] = highest - run_start + 1;
    }
    fr.cursor = 1;
    return fr.count;
  }
}

// On success the write lock is held and the FAT and runs were read under it. If the lock was
// already held, nothing is reloaded and the tables in memory stand.
bool Volume::LoadVolumeForUpdate() {
  if (disk_.State().level3_held) return true;
  SizeFatTable();
  if (!disk_.EnsureWriteAccess()) return false;
  // A foreign write makes earlier findings about the volume unreliable, so the run is aborted
  // rather than continued on a fresh FAT.
  if (disk_.State().written_by_other) {
    disk_.ReleaseWriteLock();
    Errors().abort = true;
    Errors().written_by_other = true;
    return false;
  }
  if (!LoadFat()) {
    disk_.ReleaseWriteLock();
    return false;
  }
  BuildFreeRunList();
  if (Errors().abort) {
    disk_.ReleaseVolume();
    return false;
  }
  return true;
}

// The runs are derived from the entries, so they are rebuilt after the load. The table is not
// resized here and must already fit the geometry.
void Volume::ReloadFatAndFreeRuns() {
  LoadFat();
  BuildFreeRunList();
}

}  // namespace sorbek::engine
