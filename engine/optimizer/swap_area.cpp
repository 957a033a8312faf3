// Clearing the new swapfile area: every movable file leaves the clusters below the boundary
// through the file mover, then "WIN386.NEW" takes the whole area and the boot files move up
// behind it.
#include <algorithm>

#include "engine/optimizer/swap_setup.h"

namespace sorbek::engine {

namespace {

constexpr uint32_t kNoSizeLimit = 0xFFFFFFFF;  // every size a FAT file can have

}  // namespace

bool SwapSetup::ClearSwapArea() {
  if (!analysis_ || !optimizer_) return false;
  return GuardRoutine(Err(), "SP2", false, [&] {
    Optimizer& opt = *optimizer_;
    const FileTable& files = analysis_->files;
    const uint32_t boundary = params_.boundary;
    std::vector<uint32_t> list;
    for (uint32_t f = 1; f < files.size(); ++f) {
      const FileRecord& r = files[f];
      if (r.first_cluster == 0 || r.Has(FileFlags::Unmovable | FileFlags::Excluded)) continue;
      const uint32_t lowest = r.Has(FileFlags::Fragmented)
                                  ? analysis_->LowestRunStart(r.first_cluster)
                                  : r.first_cluster;
      if (Err().abort) return false;
      if (lowest < boundary) list.push_back(f);
    }
    if (list.empty()) return true;
    int64_t target = int64_t(opt.moved_files) + int64_t(list.size());
    opt.SetCandidates(list);
    FreeRunList& fr = volume_.free_runs;
    uint32_t i = fr.cursor;
    int failures = 0;
    while (i <= fr.count) {
      if (Err().abort) return false;
      const uint32_t start = fr.start[i], length = fr.length[i];
      if (length == 0 || start + length <= boundary) {
        ++i;
        continue;
      }
      if (start < boundary) {
        fr.length[i] = start + length - boundary;
        fr.start[i] = boundary;
      }
      const uint32_t f = opt.ChooseLargestFitting(fr.length[i]);
      if (f == 0) {
        ++i;
        continue;
      }
      opt.ResetMovedTable();
      uint32_t r = i;
      if (!opt.MoveFileToRun(f, r)) {
        if (Err().abort) return false;
        if (files[f].Has(FileFlags::Unmovable))
          --target;
        else
          opt.UpdateBucket(f, false, true);
        // The file stays a candidate; this run is not tried for it again.
        if (++failures > 64) return false;
        ++i;
        continue;
      }
      if (Err().abort) return false;
      if (opt.moved_files >= target) return true;
      i = std::max<uint32_t>(r, 1);
    }
    return false;
  });
}

bool SwapSetup::RetryFillSweeps() {
  if (!optimizer_) return false;
  Optimizer& opt = *optimizer_;
  VolumeGeometry& g = volume_.geometry;
  for (;;) {
    const int32_t before = opt.moved_files;
    opt.FillSweep(params_.boundary);
    if (Err().abort) return false;
    if (opt.moved_files > before) return true;
    if (g.largest_file_to_move == kNoSizeLimit) break;
    g.largest_file_to_move = kNoSizeLimit;
  }
  host_.ShowMessage("Some files could not be moved");
  return false;
}

void SwapSetup::MoveBootFilesToFront() {
  if (!analysis_ || !optimizer_) return;
  std::vector<uint32_t> boot;
  const FileTable& files = analysis_->files;
  for (uint32_t f = 1; f < files.size(); ++f) {
    const FileRecord& r = files[f];
    if (r.Has(FileFlags::BootFile) && r.first_cluster != 0 &&
        !r.Has(FileFlags::Unmovable | FileFlags::Fragmented | FileFlags::Excluded))
      boot.push_back(f);
  }
  if (boot.empty()) return;
  optimizer_->SetCandidates(boot);
  optimizer_->FillGaps(0, 0);
}

void SwapSetup::ClearAndReserveArea() {
  if (!analysis_ || !optimizer_) return;
  GuardRoutine(Err(), "SP2", 0, [&] {
    for (;;) {
      if (ClearSwapArea()) break;
      if (Err().abort) return 0;
      if (!optimizer_->FlushBatch()) return 0;
      volume_.BuildFreeRunList();
      if (Err().abort) return 0;
      if (!RetryFillSweeps()) break;
    }
    if (Err().abort) return 0;
    // What is left partly used below the boundary is about to become the swap file: shown
    // empty from now on, while the map keeps what it stored.
    if (map_) map_->DrawCellsBelow(params_.boundary, CellState::Partial, CellState::Empty);
    // With locked files left for another clearing stage, the reservation reaches the end of
    // the area that stage starts from: the boot-time copies of this stage's locked files
    // then land beyond it, and are not taken for locked files in the area once more.
    uint32_t limit = params_.boundary;
    if (params_.too_many_locked)
      limit = std::max(limit, params_.area_end + params_.root_clusters_in_area +
                                  params_.embedded_excluded_length);
    if (ReserveNewArea(limit, 0)) {
      // The moves of the boot files plan from the free runs as they are now.
      MoveBootFilesToFront();
      optimizer_->FlushBatch();
    }
    if (!params_.embedded_excluded_list.empty())
      host_.ShowMessage("The following excluded file(s) are embedded\rin the new swap file area:\r" +
                        params_.embedded_excluded_list);
    return 0;
  });
}

}  // namespace sorbek::engine
