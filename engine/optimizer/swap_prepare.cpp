// The preparation of a swapfile setup: before the first restart (PrepareSwapDrive) and at
// the start of the stage that clears the area (PrepareStageOne).
#include <algorithm>

#include "engine/optimizer/swap_setup.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

// Also succeeds when ReserveNewArea finds nothing free below the boundary; WIN386.NEW then stays
// empty.
bool SwapSetup::PrepareStageOne() {
  return GuardRoutine(Err(), "RNS", false, [&] {
    const std::string windows_drive = program_.WindowsDir.substr(0, 2);
    if (!windows_drive.empty()) fs_.DeleteFile(windows_drive + "\\SORB_DEL.TMP");
    EmptyPoolFolder(false);
    // RelocateLockedFiles adds to these, so what an earlier pass left would count against the
    // 126-file limit and raise the boundary twice.
    params_.locked_in_area = 0;
    params_.too_many_locked = false;
    params_.embedded_excluded_length = 0;
    params_.embedded_excluded_list.clear();
    params_.placeholders.clear();
    // The old swap file's clusters are given back before the area is taken again.
    if (!DeleteRootFileFast(kOldSwapName)) {
      if (!Err().abort) Err().RecordRuntimeError("RNS", "WIN386.NUL could not be deleted");
      return false;
    }
    if (!ReloadFat()) return false;
    if (params_.area_end == 0) params_.ComputeArea();
    CountRootClustersInArea();
    bool found = false;
    RootFirstCluster(kNewSwapName, &found);
    // ReserveNewArea only repoints an entry that exists. A WIN386.NEW already there is kept, and
    // its old chain is freed during the reservation.
    if (!found && !CreateEmptyRootFile(kNewSwapName)) {
      Err().RecordRuntimeError("RNS", "WIN386.NEW could not be made");
      return false;
    }
    return ReserveNewArea(params_.boundary, 0);
  });
}

// True means either that the area is reserved and AdvanceSwapStage was called, or that the
// compaction stage was arranged instead; no_room tells the two apart.
bool SwapSetup::PrepareSwapDrive() {
  if (program_.BatchStopped) return false;
  host_.ShowBusy(true);
  const int here = DriveIndexOf(params_.drive);
  params_.no_room = false;
  params_.area_end = SwapAreaEnd(params_.minimum_mb, params_.boot_drive, params_.bytes_per_cluster);
  program_.SwapStage = -1;
  const bool ran = host_.RunSwapDefrag();
  program_.SwapStage = 0;
  if (!ran || Err().abort) {
    host_.ShowBusy(false);
    return false;
  }
  bool temp_made = false;
  bool ok = GuardRoutine(Err(), "SP1", false, [&] {
    const bool swap_here = !params_.swap_path.empty() && params_.swap_drive_index == here;
    if (!params_.swap_path.empty() && !swap_here) {
      // 3. Windows swaps on another drive: an old swap file here is an ordinary file.
      return DeleteRootFileFast(kSwapFileName);
    }
    // 4.
    if (!DeleteRootFileFast(kOldSwapName)) return false;
    // 5.
    if (!CreateEmptyRootFile(kTempSwapName)) return false;
    bool was_open = false;
    if (!OpenForUpdate(&was_open)) return false;
    CountRootClustersInArea();
    const std::u16string swap16(params_.swap_path.begin(), params_.swap_path.end());
    params_.swap_first_cluster = swap_here ? fs_.FirstClusterOf(swap16) : 0;
    // The temporary file is skipped only if the present swap file has at most 24 MB and no run
    // starting inside the area: with area_end 26114, a run at 26000 forces one, a run at 26114
    // does not.
    bool needed = params_.swap_first_cluster == 0 || params_.swap_size_mb > kTempSwapMB;
    if (!needed) {
      RunList runs;
      ChainWalker(volume_).GetChainRuns(params_.swap_first_cluster, runs);
      for (uint32_t r = 1; r <= runs.count; ++r)
        if (runs.start[r] < params_.area_end) needed = true;
    }
    if (needed && !Err().abort) {
      const uint32_t first = AllocateTempSwap(params_.area_end);
      if (first == 0) {
        CloseAfterUpdate(was_open);
        // The flag is set again after the host call because the check behind the guarded block
        // reads it to leave without reserving the area. A run that is not interactive gets an
        // error instead.
        if (!Err().abort && program_.InteractiveRun && params_.no_room) {
          params_.no_room = false;
          host_.StartCompactionStage(kTempSwapMB);
          params_.no_room = true;
          return true;
        }
        if (!Err().abort) {
          Err().not_enough_free_space = true;
          Err().RecordRuntimeError("SP1", "No room for the temporary swap file");
        }
        return false;
      }
      if (!PointRootEntry(kTempSwapName, 0, first)) {
        // The chain is already linked in the FAT but no entry refers to it, so without this its
        // clusters would stay lost.
        uint32_t give_back = first;
        FreeChainOf(give_back);
        CloseAfterUpdate(was_open);
        if (!Err().abort) Err().RecordRuntimeError("SP1", "WIN386.TMP could not be written");
        return false;
      }
      temp_made = true;
    }
    CloseAfterUpdate(was_open);
    volume_.BuildFreeRunList();
    if (temp_made) {
      std::vector<std::string> lines;
      // The lines read target=source and their order matters: the present swap file first becomes
      // WIN386.NUL, which clears the name that WIN386.TMP then takes.
      if (swap_here) lines.push_back(params_.PathOf(kOldSwapName) + "=" + params_.swap_path);
      lines.push_back(params_.PathOf(kSwapFileName) + "=" + params_.PathOf(kTempSwapName));
      if (!AppendWininitLines(fs_, program_.WindowsDir, lines, true)) {
        Err().RecordRuntimeError("SP1", "WININIT.INI could not be written");
        return false;
      }
      Disk().AcknowledgeOwnWrites();
    }
    return !Err().abort;
  });
  if (ok && params_.no_room) {
    // The compaction stage was arranged instead.
    program_.SwapStage = 0;
    return true;
  }
  // 6.
  if (ok) {
    ok = CreateEmptyRootFile(kNewSwapName) && ReloadFat();
    if (ok) CountRootClustersInArea();
    // Root clusters inside the area cannot hold the reservation, so the limit rises by their
    // number: 26114 with 3 of them gives 26117.
    ok = ok &&
         ReserveNewArea(params_.area_end + params_.root_clusters_in_area, 0);
    if (ok) host_.AdvanceSwapStage();
  }
  if (!ok) {
    // 6'.
    Disk().ReleaseVolume();
    // A busy drive keeps WIN386.TMP and the error state as they are. Otherwise the failure becomes
    // an abort, and a nonzero failed value is kept.
    if (!Err().drive_busy) {
      fs_.SetFileAttributes(params_.PathOf(kTempSwapName), 0);
      fs_.DeleteFile(params_.PathOf(kTempSwapName));
      Err().system_error = true;
      Err().abort = true;
      if (!Err().failed) Err().failed = 1;
    }
  }
  // An arranged restart keeps the busy indicator and SwapStage as they stand.
  if (!params_.restart_arranged) {
    host_.ShowBusy(false);
    program_.SwapStage = 0;
  }
  return ok;
}

}  // namespace sorbek::engine
