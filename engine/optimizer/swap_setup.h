#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/map_cells.h"
#include "engine/disk/program_state.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/optimizer.h"
#include "engine/optimizer/swap_host.h"
#include "engine/optimizer/swap_params.h"

namespace sorbek::platform {
class FileSystem;
}

namespace sorbek::engine {

// Writes the paging values of SYSTEM.INI [386Enh] (`system_ini` is its full path, e.g.
// "C:\WINDOWS\SYSTEM.INI"): "Paging" = `paging` (removed when empty); only when that
// worked, "PagingDrive" = the first two characters of `path` and "PagingFile" = `path`
// (both removed when `path` is shorter than 2 characters), "MinPagingFileSize" and
// "MaxPagingFileSize" = the sizes in KB (each removed when 0). True when all were written.
// `WritePagingSettings(fs, ini, 0, 0, "", "on")` gives Windows its own swap file management back.
bool WritePagingSettings(platform::FileSystem& fs, const std::string& system_ini, uint32_t min_mb,
                         uint32_t max_mb, const std::string& path, const std::string& paging);

// Appends `lines` (each without its line end) to the machine's WININIT.INI (in
// `windows_dir`), under its "[rename]" header; `create_new` starts the file anew first.
bool AppendWininitLines(platform::FileSystem& fs, const std::string& windows_dir,
                        const std::vector<std::string>& lines, bool create_new);

// The steps of a swapfile setup on one drive: they prepare the volume, clear the area at its
// start, reserve it with "WIN386.NEW", keep a temporary swap file at the top, write the
// boot-time lines that move locked files out of the area and rename the new swap file into
// place, and remove the work files afterwards. The stage machine above calls them and strings
// the stages together across restarts through `SwapHost`.
//
// Every change of the volume goes through the FAT in memory and `WriteFatRange` with a
// barrier between steps (a new chain is complete in both FATs before an entry points at it;
// an entry lets go of a chain before it is freed), or through the file mover. Failures are
// recorded in the volume's `ErrorState` and answered by false, as everywhere in the engine.
//
// Use within a drive operation (stages -1, 1, 3): construct, `Attach` the run's analysis,
// optimizer and sequence before `RunDriveOperation` (this wires the sequence's
// `SwapStageSteps`, the scan's inputs, the optimizer's reserved boundary and its two mode-1
// steps), and `Detach` after it. Outside a run (PrepareSwapDrive, RemoveSwapWorkFiles, the
// stage machine's ReserveNewArea before a restart) the object opens the volume itself.
class SwapSetup {
 public:
  SwapSetup(SwapParams& params, Volume& volume, ProgramState& program, platform::FileSystem& fs,
            SwapHost& host);
  ~SwapSetup();

  SwapParams& Params() { return params_; }

  // --- wiring into a drive operation ---------------------------------------------------------
  // Sets the sequence's stage steps (stage boundary = area end; special file "WIN386.NEW";
  // stage 1's preparation), the scan's work folder (the placeholder pool) and the optimizer's
  // reserved boundary and swap steps. `stage_file` is the file the stage names for the scan
  // (the saved copy of the stage machine), empty for none. `recalculate` is stage 3's
  // operation (the stage machine's RecalculateSwapSpace), called instead of the defrag pass.
  void Attach(VolumeAnalysis& analysis, Optimizer& optimizer, DriveSequence& sequence,
              MapCells* map, const std::string& stage_file = "",
              std::function<void()> recalculate = nullptr);
  void Detach();
  SwapStageSteps& StageSteps() { return steps_; }

  // --- before the first restart ---------------------------------------------------------------
  // The preparation while Windows runs normally: the short defrag (mode -1, through the
  // host), the temporary swap file (or the compaction stage when there is no room for it),
  // WININIT.INI's renames, "WIN386.NEW" reserving the area, and the first stage arranged
  // (`SwapHost::AdvanceSwapStage`). False when it failed or was stopped; true also when the
  // compaction stage was arranged (then `params.no_room` is set).
  bool PrepareSwapDrive();

  // --- inside the stage-1 drive operation ------------------------------------------------------
  // The sequence's stage-1 preparation (before the map is built): the temp pool file
  // deleted, the pool folder emptied, the old "WIN386.NUL" freed and the area reserved
  // again. False ends the run ("RNS" recorded when the reservation failed).
  bool PrepareStageOne();
  // The first swap step of the pass (mode 1): boot-time copy and rename lines for every
  // locked file inside the area (AUTOEXEC.ADD and WININIT.INI), each with a placeholder of the
  // pool made outside the area; excluded files inside the area extend the boundary.
  void RelocateLockedFiles();
  // The second swap step (mode 2): every movable file out of the area, the area reserved
  // with "WIN386.NEW", the boot files moved to the front, the embedded excluded files named.
  void ClearAndReserveArea();
  // One or more fill sweeps from the boundary, lifting the size limit if needed; true when a
  // file moved. Shows "Some files could not be moved" when none did.
  bool RetryFillSweeps();
  // Moves the files that are neither locked nor excluded out of the area into the free runs
  // beyond the boundary; true when all of them left.
  bool ClearSwapArea();

  // --- the reservation and the temporary swap file ----------------------------------------------
  // Frees the chain of "WIN386.NEW" and gives it a new one: with `wanted` 0 every free run
  // below `limit`, whole; else `wanted` clusters from the start of the free space, the last
  // run cut. The entry's size becomes clusters x bytes per cluster. When the entry cannot be
  // pointed at the new chain, the chain is freed, the old first cluster becomes a
  // one-cluster chain and "RNS" is recorded. Opens the volume for update when it is not open.
  bool ReserveNewArea(uint32_t limit, uint32_t wanted);
  // Links 24 MB worth of the highest free clusters at or above `limit` into one chain and
  // returns its first cluster; 0 with `params.no_room` set when the room is not there. The
  // caller holds the volume for update and attaches the chain.
  uint32_t AllocateTempSwap(uint32_t limit);

  // --- boot-time files and configuration ------------------------------------------------------
  // SYSTEM.INI of the machine (see the free function above).
  bool WritePagingSettings(uint32_t min_mb, uint32_t max_mb, const std::string& path,
                           const std::string& paging);
  // Appends the renames that make "WIN386.NEW" the swap file at the next boot and writes the
  // paging values (minimum, maximum, the new path).
  bool FinalSwapRename();

  // --- work files ----------------------------------------------------------------------
  // After a failed or abandoned setup: the placeholder pool, "WIN386.NEW", "WIN386.NUL" and
  // "WIN386.TMP" deleted (their chains freed first).
  void RemoveSwapWorkFiles();
  // Frees the chain of a root file first (entry to no cluster, then its clusters), then deletes
  // it through the file system. True when the file is gone (or was not there).
  bool DeleteRootFileFast(const std::string& name);
  // The temp pool file "\SORB_DEL.TMP" of the Windows drive, then the placeholder pool folder
  // emptied and removed.
  void DeleteTempFilePool();

  // The path of the placeholder for the k-th locked file (from 0).
  std::string PlaceholderPath(int32_t k) const;

 private:
  VolumeAnalysis& Analysis();
  bool OpenForUpdate(bool* was_open);
  void CloseAfterUpdate(bool was_open);
  // Reads the FAT again after our own file-system writes (which may have taken clusters).
  bool ReloadFat();
  // A file or folder the file system wrote to during the run: its record takes the size and
  // the fragmented flag of its chain now, so that the mover moves all of it.
  void RefreshRecord(const std::string& path);
  bool PointRootEntry(const std::string& name, uint32_t old_first, uint32_t new_first);
  bool FreeChainOf(uint32_t& first);
  uint32_t RootFirstCluster(const std::string& name, bool* found);
  void CountRootClustersInArea();
  void RecordReservationFailure();
  // n clusters from the highest free runs at or above `limit`, linked into one chain in both
  // FATs (barrier after); 0 when they are not there.
  uint32_t LinkTopClusters(uint32_t limit, uint32_t n);
  bool PointFolderEntry(uint32_t folder_first, const std::string& name, uint32_t new_first,
                        uint32_t size);
  bool MakePlaceholders(const std::vector<std::pair<uint32_t, uint32_t>>& sizes);
  void EmptyPoolFolder(bool remove);
  bool CreateEmptyRootFile(const char* name);
  void MoveBootFilesToFront();
  ErrorState& Err() { return volume_.Errors(); }
  DiskAccess& Disk() { return volume_.Disk(); }

  SwapParams& params_;
  Volume& volume_;
  ProgramState& program_;
  platform::FileSystem& fs_;
  SwapHost& host_;
  SwapStageSteps steps_;
  // The run's pieces while attached; the own analysis serves root-entry updates outside a run.
  VolumeAnalysis* analysis_ = nullptr;
  Optimizer* optimizer_ = nullptr;
  DriveSequence* sequence_ = nullptr;
  MapCells* map_ = nullptr;
  std::unique_ptr<VolumeAnalysis> own_analysis_;
};

}  // namespace sorbek::engine
