// The first step of the area's clearing: files that Windows holds locked cannot be moved now,
// so each one inside the area gets a placeholder of its size outside the area and boot-time
// lines that copy it onto the placeholder (AUTOEXEC.ADD) and swap the two names (WININIT.INI).
// Excluded files inside the area stay and push the boundary up.
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/optimizer/swap_setup.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

namespace w = platform::win32;

namespace {

bool AppendText(platform::FileSystem& fs, const std::string& path, const std::string& text) {
  platform::Handle h = fs.CreateFile(path, w::kGenericRead | w::kGenericWrite, 0, w::kOpenAlways);
  if (h == platform::kInvalidHandleValue) return false;
  fs.SetFilePointer(h, 0, nullptr, 2 /* FILE_END */);
  uint32_t written = 0;
  const bool ok = text.empty() ||
                  (fs.WriteFile(h, text.data(), static_cast<uint32_t>(text.size()), &written) &&
                   written == text.size());
  return fs.CloseHandle(h) && ok;
}

}  // namespace

bool SwapSetup::PointFolderEntry(uint32_t folder_first, const std::string& name,
                                 uint32_t new_first, uint32_t size) {
  const VolumeGeometry& g = volume_.geometry;
  VolumeAnalysis& a = Analysis();
  RunList runs;
  ChainWalker(volume_).GetChainRuns(folder_first, runs);
  if (Err().abort) return false;
  std::vector<uint8_t> sector(g.bytes_per_sector);
  for (uint32_t r = 1; r <= runs.count; ++r) {
    uint32_t first_sector = 0, sectors = 0;
    if (!a.RunToSectors(runs.start[r], runs.length[r], &first_sector, &sectors)) return false;
    for (uint32_t s = 0; s < sectors; ++s) {
      if (!Disk().ReadSectors(first_sector + s, sector.data(), 1)) return false;
      for (size_t at = 0; at + dirent::kSize <= sector.size(); at += dirent::kSize) {
        uint8_t* e = sector.data() + at;
        if (e[0] == dirent::kEnd) return false;
        if (e[0] == dirent::kDeleted || e[0] == '.' || (dirent::Attributes(e) & dirent::kAttrLabel))
          continue;
        if (EntryName(e) != name) continue;
        // Only an empty entry, as the file system just made it, is given the chain.
        if (dirent::FirstCluster(e, g.fat32) != 0) return false;
        dirent::SetSize(e, size);
        dirent::SetFirstCluster(e, new_first, g.fat32);
        return Disk().WriteSectors(first_sector + s, sector.data(), 1,
                                   WriteKind::kDirectoryData) &&
               Disk().WriteBarrier();
      }
    }
  }
  return false;
}

// `sizes` holds (clusters, bytes) of each locked file in order. The entries are made empty by
// the file system first; then each placeholder's chain is linked above the boundary and its
// entry pointed at it, a barrier after each step.
bool SwapSetup::MakePlaceholders(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  const std::string pool = params_.PoolFolder();
  fs_.CreateDirectory(pool);
  // The entries go out together, behind one barrier.
  fs_.BeginBatch();
  for (size_t k = 0; k < sizes.size(); ++k) {
    const std::string path = PlaceholderPath(static_cast<int32_t>(k));
    fs_.SetFileAttributes(path, 0);
    platform::Handle h =
        fs_.CreateFile(path, w::kGenericRead | w::kGenericWrite, 0, w::kCreateAlways);
    if (h == platform::kInvalidHandleValue) {
      fs_.EndBatch();
      Disk().AcknowledgeOwnWrites();
      Err().RecordRuntimeError("SP1", "A placeholder file could not be made");
      return false;
    }
    fs_.CloseHandle(h);
  }
  if (!fs_.EndBatch()) {
    Disk().AcknowledgeOwnWrites();
    Err().RecordRuntimeError("SP1", "A placeholder file could not be made");
    return false;
  }
  const std::u16string pool16(pool.begin(), pool.end());
  const uint32_t pool_first = fs_.FirstClusterOf(pool16);
  bool was_open = false;
  if (!OpenForUpdate(&was_open)) return false;
  bool ok = true;
  for (size_t k = 0; ok && k < sizes.size(); ++k) {
    const uint32_t first = LinkTopClusters(params_.boundary, sizes[k].first);
    if (first == 0) {
      if (!Err().abort) {
        Err().not_enough_free_space = true;
        Err().RecordRuntimeError("SP1", "No room for a placeholder file outside the area");
      }
      ok = false;
      break;
    }
    char name[16];
    std::snprintf(name, sizeof name, "SORB%04d.TMP", static_cast<int>(k));
    if (!PointFolderEntry(pool_first, name, first, sizes[k].second)) {
      uint32_t give_back = first;
      FreeChainOf(give_back);
      if (!Err().abort) Err().RecordRuntimeError("SP1", "A placeholder file could not be made");
      ok = false;
    }
  }
  CloseAfterUpdate(was_open);
  volume_.BuildFreeRunList();
  fs_.Refresh(params_.drive);
  return ok && !Err().abort;
}

void SwapSetup::RelocateLockedFiles() {
  if (!analysis_ || !optimizer_) return;
  GuardRoutine(Err(), "SP1", 0, [&] {
    const FileTable& files = analysis_->files;
    const uint32_t bpc = volume_.geometry.bytes_per_cluster;
    const uint32_t special = analysis_->pass.special_cluster;
    struct Locked {
      std::string path;
      uint32_t clusters;
      uint32_t size;
    };
    std::vector<Locked> locked;
    params_.placeholders = analysis_->totals.special_files;
    for (uint32_t f = 1; f < files.size(); ++f) {
      const FileRecord& r = files[f];
      if (r.size == 0 || r.first_cluster == 0) continue;
      const uint32_t n = static_cast<uint32_t>((uint64_t(r.size) + bpc - 1) / bpc);
      const bool is_locked = r.Has(FileFlags::Unmovable) &&
                             !r.Has(FileFlags::BootFile | FileFlags::Folder | FileFlags::Excluded);
      if (is_locked && r.first_cluster < params_.boundary) {
        std::string path;
        if (!optimizer_->FindEntryPath(f, &path)) break;
        fs_.SetFileAttributes(path, 0);
        if (params_.locked_in_area < kMaxLockedInArea) {
          locked.push_back({path, n, r.size});
          ++params_.locked_in_area;
          params_.boundary += n;
        } else {
          params_.too_many_locked = true;
        }
      } else if (r.Has(FileFlags::Excluded) && r.first_cluster != special &&
                 r.first_cluster != analysis_->pass.vmfile_first_cluster &&
                 analysis_->LowestRunStart(r.first_cluster) < params_.boundary) {
        std::string path;
        if (!optimizer_->FindEntryPath(f, &path)) break;
        params_.embedded_excluded_length += n;
        params_.boundary += n;
        params_.embedded_excluded_list += path + "\r";
      }
      if (Err().abort) return 0;
    }
    Disk().AcknowledgeOwnWrites();
    params_.ResetBoundary();
    optimizer_->reserved_boundary = params_.boundary;
    if (locked.empty()) return 0;

    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const Locked& l : locked) sizes.emplace_back(l.clusters, l.size);
    if (!MakePlaceholders(sizes)) return 0;
    const std::string rename_temp = params_.PathOf(kSwapRenameTemp);
    std::string batch;
    std::vector<std::string> renames;
    for (size_t k = 0; k < locked.size(); ++k) {
      const std::string placeholder = PlaceholderPath(static_cast<int32_t>(k));
      batch += "copy " + locked[k].path + "," + placeholder + "\r\n";
      renames.push_back(rename_temp + "=" + locked[k].path);
      renames.push_back(locked[k].path + "=" + placeholder);
      renames.push_back(placeholder + "=" + rename_temp);
    }
    const std::string boot_dir = params_.boot_dir.empty()
                                     ? program_.WindowsDir.substr(0, 2) + "\\"
                                     : params_.boot_dir;
    const bool ok = AppendText(fs_, boot_dir + kAutoexecAdd, batch) &&
                    AppendWininitLines(fs_, program_.WindowsDir, renames, false);
    // The two files and their folders may have grown: the optimizer goes on from the FAT and
    // the sizes as they are now.
    if (!ReloadFat()) return 0;
    for (const std::string& path :
         {params_.PoolFolder(), program_.WindowsDir, program_.WindowsDir + "\\WININIT.INI",
          boot_dir + kAutoexecAdd})
      RefreshRecord(path);
    if (!ok) Err().RecordRuntimeError("SP1", "The boot-time lines could not be written");
    return 0;
  });
}

}  // namespace sorbek::engine
